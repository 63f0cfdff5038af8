#include "ui/win32/bridge_app.h"

#include "links/sockets_startup.h"
#include "ui/common/resource.h"
#include "ui/win32/bridge_dlg.h"

#include <commctrl.h>

bool CBridgeApp::InitInstance()
{
    // The IP address control and the other common controls of the templates.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_INTERNET_CLASSES};
    InitCommonControlsEx(&controls);

    if (!StartSockets()) {
        char text[256] = {};
        LoadStringA(GetModuleHandleA(nullptr), IDP_SOCKETS_INIT_FAILED, text, sizeof text);
        AfxMessageBox(text, MB_OK);
        return false;
    }

    const std::string& loadError = m_registry.LoadErrorMessage();
    if (!loadError.empty()) {
        JournalSettingsLoadError(m_registry, m_pJournal);
        AfxMessageBox(loadError.c_str(), MB_OK);
    }

    {
        CBridgeDlg dlg(m_registry, m_pJournal);
        dlg.DoModal();
    }
    StopSockets();
    return false;
}
