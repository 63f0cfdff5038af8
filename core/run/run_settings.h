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
    /// "SilenceS", as stored (kSilenceDefaultS where it is not); 0 never calls a link
    /// silent. Read by every reader, last, and never stored.
    int nSilenceS = kSilenceDefaultS;
};

/// Reads a run's settings from `registry` as `reader` reads them. Keys of `part` only;
/// the others keep the reader's defaults without being read. Reading the same part again
/// stores nothing new.
RunSettings ReadRunSettings(CAppRegistry& registry, SettingsReader reader, RunSettingsPart part = RunSettingsPart::All);

/// One setting's number or text, read as every read here is (a missing one is stored
/// with `defaultValue`); for the dialogs that change one setting.
int ReadSettingInt(CAppRegistry& registry, const char* key, int defaultValue);
/// The first read of a missing text stores `defaultText` and gives the empty text.
std::string ReadSettingText(CAppRegistry& registry, const char* key, const char* defaultText);
/// One setting's number where the file holds it, `defaultValue` where it does not; stores
/// nothing, for a setting newer than the file's first bytes.
int StoredSettingInt(const CAppRegistry& registry, const char* key, int defaultValue);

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
        SilenceOutOfRange,  ///< "SilenceS" below 0 or above a day
    };
    Kind kind;
    /// What is wrong and what to set, naming the key: one line.
    std::string text;
};

/// Every reason, in the order of the settings, why `settings` cannot make a run that
/// brings passings to the display; empty when one can. Of `part` only. --headless
/// refuses to start on any of them; the start command does nothing for a transmitter
/// port never chosen and leaves the rest to the engine's Start and its journal.
std::vector<RunProblem> WhyRunCannotWork(const RunSettings& settings, RunSettingsPart part = RunSettingsPart::All);
bool HasProblem(const std::vector<RunProblem>& problems, RunProblem::Kind kind);
