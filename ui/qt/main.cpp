// VavizodudOd: the bridge from a timing decoder to a lap-display transmitter.
//
// The settings object is built during static initialisation and rewrites the settings
// file during static destruction, so the process must end by returning from main. The
// session's end (SIGTERM, SIGHUP, SIGINT, the session manager's quit) ends the window as
// EXIT does, the settings written at once; a process that is killed (SIGKILL) keeps the
// settings of its previous normal exit.

#include "core/run_journal.h"
#include "ui/qt/bridge_app.h"
#include "ui/qt/dialog_resources.h"
#include "ui/qt/icon_resources.h"

#include <QApplication>

#include <utility>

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

    // Every run of this user goes into the journal; it outlives the window, so that the
    // last run's stop is written before the journal ends.
    RunJournalOptions journalOptions;
    journalOptions.folder = DefaultJournalFolder(&journalOptions.noFolderReason);
    journalOptions.version = VAVI_VERSION_TEXT;
    CRunJournal journal(std::move(journalOptions));

    CBridgeApp theApp(theRegistry, &journal);
    theApp.InitInstance();
    return 0;
}
