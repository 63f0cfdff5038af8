#pragma once
// The application: shows a settings load error, if any, and then runs the main window
// modally for the whole life of the process.

#include "core/journal/run_journal.h"
#include "settings/app_registry.h"

class CBridgeApp {
public:
    /// The settings come from `registry`; the runs are written to `journal`, when one
    /// is given.
    explicit CBridgeApp(CAppRegistry& registry = theRegistry, CRunJournal* journal = nullptr);

    /// Shows the settings file's load error in a message box before any window exists,
    /// then runs the main window until it is closed or the session ends (a signal to end,
    /// the session manager's quit: see CSessionEnd). Always false: when it returns the
    /// process is to end.
    bool InitInstance();

private:
    CAppRegistry& m_registry;
    CRunJournal* m_pJournal;
};
