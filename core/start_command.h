#pragma once
// The start command: reads one run's settings, opens the transmitter channel,
// hands the data-source settings to the engine and starts it. Runs on the
// user-interface thread; the window shows the warning it names.

#include "core/bridge_engine.h"

enum class StartOutcome {
    Started,
    NotConfigured,     ///< no transmitter port chosen: nothing happens, nothing is shown
    TxPortFailed,      ///< "Cannot Open Tolvenard Port!"
    EngineFailed,      ///< "Initialization Failed! Please Check Settings and Equipment."
};

/// What the start command needs from the window.
class IStartCommandUi {
public:
    virtual ~IStartCommandUi() = default;
    /// Where the engine posts its messages.
    virtual plat::NotifyHandle NotifyTarget() = 0;
    /// Shows a modal warning with an OK button.
    virtual void ShowWarning(const char* text) = 0;
};

extern const char* const kTxPortWarning;      ///< "Cannot Open Tolvenard Port!"
extern const char* const kInitFailedWarning;  ///< "Initialization Failed! Please Check Settings and Equipment."

StartOutcome RunStartCommand(CBridgeEngine& engine, IStartCommandUi& ui);
