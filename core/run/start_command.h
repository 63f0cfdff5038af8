#pragma once
// The start command: reads one run's settings, opens the transmitter channel,
// hands the data-source settings to the engine and starts it. Runs on the
// user-interface thread; the window shows the warning it names.

#include "core/run/bridge_engine.h"
#include "core/run/message_detail.h"
#include "settings/app_registry.h"

#include <functional>
#include <string>

enum class StartOutcome {
    Started,
    NotConfigured,  ///< no transmitter port chosen: nothing happens, nothing is shown
    TxPortFailed,  ///< "Cannot Open Tolvenard Port!"
    EngineFailed,  ///< "Initialization Failed! Please Check Settings and Equipment."
    Abandoned,  ///< the window was closed while the command waited: nothing is shown
};

/// What the start command needs from the window.
class IStartCommandUi {
public:
    virtual ~IStartCommandUi() = default;
    /// Where the engine posts its messages.
    virtual plat::NotifyHandle NotifyTarget() = 0;
    /// Shows a modal warning with an OK button.
    virtual void ShowWarning(const char* text) = 0;
    /// The same with a second line under the text: the device, the system's reason and
    /// what to do (core/run/message_detail.h). A window that has no second line shows the text.
    virtual void ShowWarning(const char* text, const std::string& detail)
    {
        (void)detail;
        ShowWarning(text);
    }
    /// Runs `work` (opening a port, or a connect that may wait up to its bound for a
    /// decoder) to its end while the window keeps painting and answering the system and
    /// takes no input. False when the window was asked to close meanwhile: the run is
    /// then no longer wanted. This default runs it in place.
    virtual bool RunWhileWaiting(const std::function<void()>& work)
    {
        work();
        return true;
    }
    /// True where a lost link must always be ridden out, whatever "Reconnect" says: a
    /// bridge that nobody watches has no one to press Start again.
    virtual bool AlwaysReconnects() const { return false; }
    /// Who reads the warnings' second lines, which decides what they say to do.
    virtual MessageFor Audience() const { return MessageFor::window; }
};

extern const char* const kTxPortWarning;  ///< "Cannot Open Tolvenard Port!"
extern const char* const kInitFailedWarning;  ///< "Initialization Failed! Please Check Settings and Equipment."

/// Reads the run's settings from `registry` (ReadRunSettings, SettingsReader::StartCommand:
/// "ComPortTolTx" first, the rest only once the transmitter's port is open), storing the
/// start command's own defaults for missing values; hands the engine the link type, the
/// protocol, the reconnect choice and the minimum lap, opens the transmitter channel and starts the
/// engine, both through
/// IStartCommandUi::RunWhileWaiting. On every outcome other than Started the engine is
/// idle; a channel that was still busy is left as it was, and one opened here is closed
/// again when the engine does not start.
StartOutcome RunStartCommand(CBridgeEngine& engine, IStartCommandUi& ui, CAppRegistry& registry = theRegistry);
