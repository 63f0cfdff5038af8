// VavizodudOd.exe: the bridge from a timing decoder to a lap-display transmitter.
//
// The settings object is built during static initialisation and rewrites the settings
// file beside the program during static destruction, so the process must end by
// returning from WinMain: a process that is killed keeps the settings of its previous
// normal exit.

#include "ui/win32/bridge_app.h"

#include "platform/windows_api.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    CBridgeApp theApp(theRegistry);
    theApp.InitInstance();
    return 0;
}
