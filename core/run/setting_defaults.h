#pragma once
// What a read stores for a setting that is missing. The start command and the main window
// read the same keys with different defaults, on purpose: to the start command a
// transmitter port never chosen is 0, and 0 means "do nothing", while the window shows
// port 1 and a network source at 0.0.0.0:5100. Whichever reads a key first fixes the
// value stored, and the window's first look at the settings comes before any start.

struct SettingDefaults {
    int nComPortTolTx;
    int nComType;
    int nProtocolType;
    int nComPortDec;
    int nIPPort;
    const char* szIPAddress;
};

inline constexpr SettingDefaults kStartCommandDefaults = {0, 1, 2, 0, 0, ""};
inline constexpr SettingDefaults kMainWindowDefaults = {1, 1, 2, 0, 5100, "0.0.0.0"};

/// "Reconnect", for the window and the start command alike: off, so that a bridge
/// whose settings file has no such value behaves as it always did.
inline constexpr int kReconnectDefault = 0;

/// The decoder port "Settings" opens "Select Port" on when none is stored. The window's
/// source description reads that key before and stores its own 0, so in practice this
/// one is never stored.
inline constexpr int kSettingsDlgComPortDec = 1;
