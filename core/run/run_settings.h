#pragma once
// One run's settings as the settings file holds them, read in one place, and what keeps
// them from making a run.
//
// A read of a value that is missing stores its default (CAppRegistry::GetInt), so which
// keys a place reads, in which order and with which defaults decides the settings
// file's bytes. The start command and the main window read the same keys with
// different defaults, on purpose: to the start command a transmitter port never chosen
// is 0, and 0 means "do nothing", while the window shows port 1 and a network source at
// 0.0.0.0:5100. Whichever reads a key first fixes the value stored, and the window's
// first look at the settings comes before any start. Each place keeps its own order
// (SettingsReader).
//
// Threading contract: user-interface thread only, as every access to the settings.

#include <cstdint>
#include <string>
#include <vector>

#include "core/decode/protocols.h"
#include "settings/app_registry.h"

/// ComType: how the data source is reached, the value of the "ComType" setting and the
/// index of the link-type list.
inline constexpr int kComNetwork = 0;
inline constexpr int kComSerial = 1;

/// What a read stores for a setting that is missing, per place that reads.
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

/// "SilenceS" where the settings file holds none: a decoder sends status marks every few
/// seconds, so half a minute without a byte is news. Read without storing, so that the
/// settings file of a first start keeps the bytes it always had.
inline constexpr int kSilenceDefaultS = 30;
/// The most a run waits for a byte: a day.
inline constexpr int kSilenceMostS = 86400;

/// The decoder port "Settings" opens "Select Port" on when none is stored. The window's
/// source description reads that key before and stores its own 0, so in practice this
/// one is never stored.
inline constexpr int kSettingsDlgComPortDec = 1;

/// The places that read a run's settings, each in its own order with its own defaults.
enum class SettingsReader {
    /// The window's look at the settings: "ComPortTolTx", "ComType", "ProtocolType",
    /// the data source, "Reconnect"; kMainWindowDefaults.
    MainWindow,
    /// Each start, and --headless, which takes a missing value as a start does:
    /// "ComPortTolTx", "ProtocolType", "ComType", the data source, "Reconnect";
    /// kStartCommandDefaults.
    StartCommand,
};

/// How much of a run's settings a read takes.
enum class RunSettingsPart {
    /// "ComPortTolTx" alone: a start that cannot reach the display reads (and so
    /// stores) nothing more.
    TxPortOnly,
    /// "WebListen" alone: the window serves the web page before its start command reads
    /// anything. A check of this part is the one that looks at the address.
    WebListenOnly,
    /// Every key, "WebListen" last. A check of this part leaves the address out: a page
    /// that cannot be served keeps no passing from the display, and the programs that
    /// serve it say so in their own words once the run's own settings are fine.
    All,
};

struct RunSettings {
    /// "ComPortTolTx": the transmitter's COM number; 0 when never chosen.
    int nTxPort = 0;
    /// "ComType": kComNetwork, kComSerial, or whatever a damaged file holds.
    int nComType = kComSerial;
    ProtocolType protocol = ProtocolType::RMonitor;
    /// "ComPortDec" for a serial source, "IPPort" for any other link type.
    int nSourcePort = 0;
    /// "IPAddress" for any link type but serial, empty for a serial one. The first read
    /// of a missing address gives the empty text, whatever default it stores.
    std::string strAddress;
    /// "Reconnect": a lost link is ridden out.
    bool bReconnect = false;
    /// "MinLapMs" as stored (read without storing a default), whatever a damaged file
    /// holds; kMinLapMsOff when missing.
    int nMinLapMs = kMinLapMsOff;
    /// "SilenceS", as stored (kSilenceDefaultS where it is not); 0 never calls a link
    /// silent. Read by every reader after "Reconnect", and never stored.
    int nSilenceS = kSilenceDefaultS;
    /// "WebListen": where the web view of the run is served, "ADDRESS:PORT"; empty (the
    /// default) serves none. A read never stores it, so a file that never had it keeps
    /// not having it.
    std::string strWebListen;
    /// What gave strWebListen, as what is said about it names it: the key, or the
    /// command line's --web standing in for it.
    std::string strWebListenFrom = kKeyWebListen;
};

/// Reads a run's settings from `registry` as `reader` reads them. Keys of `part` only;
/// the others keep the reader's defaults without being read. Reading the same part again
/// stores nothing new.
RunSettings ReadRunSettings(CAppRegistry& registry, SettingsReader reader, RunSettingsPart part = RunSettingsPart::All);

/// One setting's number or text, read as every read here is (a missing one is stored
/// with `defaultValue`); for the dialogs that change one setting.
int ReadSettingInt(CAppRegistry& registry, const char* key, int defaultValue);
/// "MinLapMs" as stored, kMinLapMsOff when missing; nothing is stored.
int ReadMinLapMs(CAppRegistry& registry);
/// A minimum lap the bridge can use: 0 (off) to kMinLapMsHighest.
bool MinLapMsInRange(int ms);
/// The first read of a missing text stores `defaultText` and gives the empty text.
std::string ReadSettingText(CAppRegistry& registry, const char* key, const char* defaultText);

/// One reason why a run's settings cannot bring passings to the display.
struct RunProblem {
    enum class Kind {
        TxPortNotChosen,  ///< "ComPortTolTx" 0: a start does nothing and shows nothing
        TxPortOutOfRange,  ///< no COM number at all
        DecodesNothing,  ///< the protocol can be stored but yields no passings
        DecoderPortOutOfRange,  ///< a serial source's COM number
        DecoderAddressNotSet,  ///< a network source's address
        DecoderTcpPortOutOfRange,  ///< a network source's port
        NoLinkType,  ///< "ComType" neither Network nor Serial
        MinLapOutOfRange,  ///< "MinLapMs" below 0 or above an hour
        SilenceOutOfRange,  ///< "SilenceS" below 0 or above a day
        WebListenNotAnAddress,  ///< "WebListen" (or --web) set, but to no ADDRESS:PORT
    };
    Kind kind;
    /// What is wrong and what to set, naming the key: one line.
    std::string text;
};

/// Every reason, in the order of the settings, why `settings` cannot make a run that
/// brings passings to the display; empty when one can. Of `part` only. --headless
/// refuses to start on any of them; the start command does nothing for a transmitter
/// port never chosen and leaves the rest to the engine's Start and its journal. A web
/// page's address that does not read (WebListenOnly) keeps the window and --headless
/// alike from opening anything.
std::vector<RunProblem> WhyRunCannotWork(const RunSettings& settings, RunSettingsPart part = RunSettingsPart::All);
bool HasProblem(const std::vector<RunProblem>& problems, RunProblem::Kind kind);

/// A listening address as WebListen and --web write it: "127.0.0.1:8080".
struct WebListenAddress {
    std::uint32_t nAddress = 0;  ///< IPv4, host byte order
    std::uint16_t nPort = 0;
    std::string Text() const;
};

/// Reads "ADDRESS:PORT": a dotted IPv4 address (0.0.0.0 for every network of the
/// machine) and a port 1 to 65535, nothing before or after. False for anything else.
/// Whether the machine lets the bridge have it only listening tells.
bool ParseWebListen(const std::string& text, WebListenAddress& address);
