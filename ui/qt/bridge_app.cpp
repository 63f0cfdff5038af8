#include "ui/qt/bridge_app.h"

#include "core/message_detail.h"
#include "ui/common/bridge_dlg_core.h"
#include "ui/qt/bridge_dlg.h"
#include "ui/qt/icon_resources.h"
#include "ui/qt/message_box.h"

#include <QString>

CBridgeApp::CBridgeApp(CAppRegistry& registry, CRunJournal* journal)
    : m_registry(registry), m_pJournal(journal)
{
}

bool CBridgeApp::InitInstance()
{
    InitUiResources();

    const std::string& loadError = m_registry.LoadErrorMessage();
    if (!loadError.empty()) {
        JournalSettingsLoadError(m_registry, m_pJournal);
        AfxMessageBox(QString::fromLocal8Bit(loadError.c_str()), MB_OK,
                      QString::fromLocal8Bit(SettingsLoadDetail(m_registry.RegFile()).c_str()));
    }

    {
        CBridgeDlg dlg(m_registry, m_pJournal);
        dlg.DoModal();
    }
    return false;
}
