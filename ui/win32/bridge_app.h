#pragma once
// The application on Windows: starts the sockets, shows a settings load error, runs the
// main window once and ends.

#include "core/journal/run_journal.h"
#include "settings/app_registry.h"

class CBridgeApp {
public:
    /// The runs are written to `journal`, when one is given.
    explicit CBridgeApp(CAppRegistry& registry, CRunJournal* journal = nullptr)
        : m_registry(registry), m_pJournal(journal)
    {
    }
    /// Runs the whole application; false, as there is no message loop after the window.
    bool InitInstance();

private:
    CAppRegistry& m_registry;
    CRunJournal* m_pJournal;
};
