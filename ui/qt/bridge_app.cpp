#include "ui/qt/bridge_app.h"

#include "ui/qt/bridge_dlg.h"
#include "ui/qt/icon_resources.h"
#include "ui/qt/message_box.h"
#include "ui/qt/session_end.h"

#include <QString>

CBridgeApp::CBridgeApp(CAppRegistry& registry)
    : m_registry(registry)
{
}

bool CBridgeApp::InitInstance()
{
    InitUiResources();

    const std::string& loadError = m_registry.LoadErrorMessage();
    if (!loadError.empty())
        AfxMessageBox(QString::fromLocal8Bit(loadError.c_str()), MB_OK);

    {
        CBridgeDlg dlg(m_registry);
        AfxSetMainWnd(&dlg);
        CSessionEnd session;
        QObject::connect(&session, &CSessionEnd::Ending, &dlg, &CBridgeDlg::OnEndSession);
        QObject::connect(&session, &CSessionEnd::SaveRequested, &dlg, [this] { m_registry.Save(); });
        dlg.DoModal();
    }
    return false;
}
