// VavizodudOd.exe: the bridge from a timing decoder to a lap-display transmitter.
//
// The settings object is built during static initialisation and rewrites the settings
// file beside the program during static destruction, so the process must end by
// returning from WinMain. At the session's end Windows ends the process right after
// WM_ENDSESSION, so the window writes the settings there (and an exit that may still
// follow does not write them again); a process that is killed otherwise keeps the
// settings of its previous normal exit.

#include "ui/win32/bridge_app.h"

#include "core/run_journal.h"
#include "platform/windows_api.h"
#include "ui/common/version.h"

#include <utility>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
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
