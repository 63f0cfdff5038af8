#include "ui/qt/bridge_app.h"

#include "core/run/message_detail.h"
#include "ui/common/bridge_dlg_core.h"
#include "ui/common/exit_deadline.h"
#include "ui/qt/bridge_dlg.h"
#include "ui/qt/icon_resources.h"
#include "ui/qt/message_box.h"
#include "ui/qt/session_end.h"

#include <QString>

namespace {

// How long the end waits for a thread the stop gave up on to come back after all.
constexpr unsigned kAbandonedThreadsExitWaitMs = 1000;

}  // namespace

CBridgeApp::CBridgeApp(CAppRegistry& registry, CRunJournal* journal) : m_registry(registry), m_pJournal(journal)
{
}

bool CBridgeApp::InitInstance()
{
    InitUiResources();

    // A file that could not be read, one that is damaged, or one not as the bridge writes it.
    const std::string loadError = SettingsLoadMessage(m_registry.RegFile());
    if (!loadError.empty()) {
        JournalSettingsLoadError(m_registry, m_pJournal);
        AfxMessageBox(QString::fromLocal8Bit(loadError.c_str()), MB_OK,
                      QString::fromLocal8Bit(SettingsLoadDetail(m_registry.RegFile()).c_str()));
    }

    CExitDeadline exitDeadline(m_registry);
    {
        CBridgeDlg dlg(m_registry, m_pJournal);
        dlg.SetExitDeadline(&exitDeadline);
        AfxSetMainWnd(&dlg);
        CSessionEnd session;
        QObject::connect(&session, &CSessionEnd::Ending, &dlg, &CBridgeDlg::OnEndSession);
        QObject::connect(&session, &CSessionEnd::SaveRequested, &dlg, [this] { m_registry.Save(); });
        dlg.DoModal();
        // A thread the stop gave up on may still be inside the engine: the window is
        // not destroyed under it; the settings are saved and the process ends here.
        if (!dlg.ReleaseAbandonedThreads(kAbandonedThreadsExitWaitMs))
            exitDeadline.EndNow();
    }
    exitDeadline.Disarm();
    return false;
}
