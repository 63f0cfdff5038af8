#include "ui/win32/bridge_app.h"

#include "core/run/message_detail.h"
#include "links/sockets_startup.h"
#include "ui/common/exit_deadline.h"
#include "ui/common/resource.h"
#include "ui/win32/bridge_dlg.h"

#include <commctrl.h>

namespace {

// How long the end waits for a thread the stop gave up on to come back after all.
constexpr unsigned kAbandonedThreadsExitWaitMs = 1000;

}  // namespace

bool CBridgeApp::InitInstance()
{
    // The classes the templates use: buttons, edits, lists and statics, the IP address
    // control and the race log's list view. Common controls 6 (the manifest asks for
    // them) accept these flags;
    // an older version refuses the first and registers nothing. The main window needs
    // none of them from here (the system registers its own classes), so it still opens,
    // and a dialog that cannot be made then says so.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_INTERNET_CLASSES | ICC_LISTVIEW_CLASSES};
    if (!InitCommonControlsEx(&controls))
        AfxMessageBox(TEXT_CONTROLS_INIT_FAILED, MB_OK | MB_ICONWARNING);

    if (!StartSockets()) {
        char text[256] = {};
        LoadStringA(GetModuleHandleA(nullptr), IDP_SOCKETS_INIT_FAILED, text, sizeof text);
        AfxMessageBox(text, MB_OK);
        return false;
    }

    // A file that could not be read, one that is damaged, or one not as the bridge writes it.
    const std::string loadError = SettingsLoadMessage(m_registry.RegFile());
    if (!loadError.empty()) {
        JournalSettingsLoadError(m_registry, m_pJournal);
        AfxMessageBox(loadError.c_str(), MB_OK, SettingsLoadDetail(m_registry.RegFile()));
    }

    CExitDeadline exitDeadline(m_registry);
    {
        CBridgeDlg dlg(m_registry, m_pJournal);
        dlg.SetExitDeadline(&exitDeadline);
        dlg.DoModal();
        // A thread the stop gave up on may still be inside the engine: the window is
        // not destroyed under it; the settings are saved and the process ends here.
        if (!dlg.ReleaseAbandonedThreads(kAbandonedThreadsExitWaitMs))
            exitDeadline.EndNow();
    }
    StopSockets();
    exitDeadline.Disarm();
    return false;
}
