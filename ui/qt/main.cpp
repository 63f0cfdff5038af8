// VavizodudOd: the bridge from a timing decoder to a lap-display transmitter.
//
// The settings object is built during static initialisation and rewrites the settings
// file during static destruction, so the process must end by returning from main. The
// session's end (SIGTERM, SIGHUP, SIGINT, the session manager's quit) ends the window as
// EXIT does, the settings written at once; a process that is killed (SIGKILL) keeps the
// settings of its previous normal exit. Only the window writes them: an answer to the
// command line, the bridge without a window and a window that cannot open leave the file
// as it is.
//
// Everything that needs no window is decided here before the toolkit is touched, so it
// works without a display.

#include "app/program_command_line.h"
#include "core/journal/run_journal.h"
#include "headless/headless.h"
#include "ui/qt/bridge_app.h"
#include "ui/qt/dialog_resources.h"
#include "ui/qt/icon_resources.h"
#include "ui/qt/no_display.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    const ProgramCommandLine line = ReadProgramCommandLine(std::vector<std::string>(argv, argv + argc));
    if (line.Answered()) {
        theRegistry.DiscardChanges();
        return AnswerProgramCommandLine(line);
    }
    if (line.headless) {
        theRegistry.DiscardChanges();
        return RunHeadless(line.program, line.web);
    }
    if (!DisplayNamed(line.program)) {
        theRegistry.DiscardChanges();
        return kNoDisplayExit;
    }

    CNoDisplayGuard noDisplay(line.program);
    QApplication app(argc, argv);
    noDisplay.Release();
    QApplication::setApplicationName(QString::fromLatin1(kAppTitle));
    QApplication::setApplicationVersion(QString::fromLatin1(VAVI_VERSION_TEXT));
    // The main window runs in its own modal loop; closing a message box shown before it
    // must not count as the last window closing.
    QApplication::setQuitOnLastWindowClosed(false);
    InitUiResources();
    QApplication::setWindowIcon(LoadIconResource(IDR_MAINFRAME));

    // Every run of this user goes into the journal; it outlives the window, so that the
    // last run's stop is written before the journal ends.
    CRunJournal journal(UserJournalOptions(VAVI_VERSION_TEXT));

    KeepWebListen(line, theRegistry);
    CBridgeApp theApp(theRegistry, &journal);
    theApp.InitInstance();
    return 0;
}
