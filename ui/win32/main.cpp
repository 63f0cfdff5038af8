// VavizodudOd.exe: the bridge from a timing decoder to a lap-display transmitter.
//
// The settings object is built during static initialisation and rewrites the settings
// file beside the program during static destruction, so the process must end by
// returning from WinMain. At the session's end Windows ends the process right after
// WM_ENDSESSION, so the window writes the settings there (and an exit that may still
// follow does not write them again); a process that is killed otherwise keeps the
// settings of its previous normal exit.

#include "ui/win32/bridge_app.h"

#include "platform/windows_api.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    CBridgeApp theApp(theRegistry);
    theApp.InitInstance();
    return 0;
}
