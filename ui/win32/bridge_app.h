#pragma once
// The application on Windows: starts the sockets, shows a settings load error, runs the
// main window once and ends.

#include "settings/app_registry.h"

class CBridgeApp {
public:
    explicit CBridgeApp(CAppRegistry& registry) : m_registry(registry) {}
    /// Runs the whole application; false, as there is no message loop after the window.
    bool InitInstance();

private:
    CAppRegistry& m_registry;
};
