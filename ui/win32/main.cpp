// VavizodudOd.exe: the bridge from a timing decoder to a lap-display transmitter.
//
// The settings object is built during static initialisation and rewrites the settings
// file beside the program during static destruction, so the process must end by
// returning from WinMain. At the session's end Windows ends the process right after
// WM_ENDSESSION, so the window writes the settings there (and an exit that may still
// follow does not write them again); a process that is killed otherwise keeps the
// settings of its previous normal exit. Only the window writes them: an answer to the
// command line and the bridge without a window leave the file as it is.

#include "ui/win32/bridge_app.h"

#include "app/program_command_line.h"
#include "app/version.h"
#include "core/journal/run_journal.h"
#include "headless/headless.h"
#include "platform/utf16.h"
#include "platform/windows_api.h"

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

// The command line as the program was given it, in UTF-8, its name first.
std::vector<std::string> CommandLineArguments()
{
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return args;
    for (int i = 0; i < count; ++i)
        args.push_back(plat::Utf8(wide[i]));
    LocalFree(wide);
    return args;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const ProgramCommandLine line = ReadProgramCommandLine(CommandLineArguments());
    // Only what prints attaches to the starter's console: the window must not end with
    // a Ctrl+C typed in the prompt it was started from.
    if (line.Answered() || line.headless) {
        theRegistry.DiscardChanges();
        AttachToStartingConsole();
        return line.headless && !line.Answered() ? RunHeadless(line.program, line.web) : AnswerProgramCommandLine(line);
    }

    // Every run of this user goes into the journal; it outlives the window, so that the
    // last run's stop is written before the journal ends.
    CRunJournal journal(UserJournalOptions(VAVI_VERSION_TEXT));

    KeepWebListen(line, theRegistry);
    CBridgeApp theApp(theRegistry, &journal);
    theApp.InitInstance();
    return 0;
}
