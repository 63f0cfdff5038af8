// VavizodudOd: the bridge from a timing decoder to a lap-display transmitter.
//
// The settings object is built during static initialisation and rewrites the settings
// file during static destruction, so the process must end by returning from main. The
// session's end (SIGTERM, SIGHUP, SIGINT, the session manager's quit) ends the window as
// EXIT does, the settings written at once; a process that is killed (SIGKILL) keeps the
// settings of its previous normal exit.

#include "ui/qt/bridge_app.h"
#include "ui/qt/dialog_resources.h"
#include "ui/qt/icon_resources.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kAppTitle));
    QApplication::setApplicationVersion(QString::fromLatin1(VAVI_VERSION_TEXT));
    // The main window runs in its own modal loop; closing a message box shown before it
    // must not count as the last window closing.
    QApplication::setQuitOnLastWindowClosed(false);
    InitUiResources();
    QApplication::setWindowIcon(LoadIconResource(IDR_MAINFRAME));

    CBridgeApp theApp;
    theApp.InitInstance();
    return 0;
}
