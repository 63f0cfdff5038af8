#pragma once
// The main window: the transmitter port, the data source's link type, protocol and
// port or address, the Start/Stop button and four lamps. It owns the bridge engine;
// what the window does is CBridgeDlgCore's, and this class gives it Qt's controls,
// dialogs and message boxes and hands it the events of this toolkit.
//
// Threading: everything here runs on the user-interface thread, except the engine's
// reader thread posting to m_notify, which only queues an event and returns.

#include "core/run/bridge_engine.h"
#include "core/run/start_command.h"
#include "settings/app_registry.h"
#include "ui/common/bridge_dlg_core.h"
#include "ui/qt/dialog.h"
#include "ui/qt/led_button.h"
#include "ui/qt/race_log_dlg.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <cstdint>

/// The event that carries one message posted by the reader thread.
class CPostedMessageEvent : public QEvent {
public:
    CPostedMessageEvent(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    /// The event type, registered once.
    static QEvent::Type EventType();

    const unsigned m_message;
    const std::uintptr_t m_wParam;
    const std::intptr_t m_lParam;
};

/// Turns messages posted from any thread into events for a receiver on the
/// user-interface thread: queued without waiting, delivered in posting order.
class CPostedMessageBridge : public plat::NotifyTarget {
public:
    explicit CPostedMessageBridge(QObject* pReceiver) : m_pReceiver(pReceiver) {}
    void Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;

private:
    QObject* const m_pReceiver;
};

class CBridgeDlg : public CDialog, private IBridgeDlgView {
    Q_OBJECT

public:
    /// Builds the window and its engine; the settings come from `registry` (the
    /// application passes theRegistry), and each run is written to `journal` when one
    /// is given (it outlives the window).
    explicit CBridgeDlg(CAppRegistry& registry, CRunJournal* journal = nullptr, QWidget* pParent = nullptr);
    /// Stops the engine if it still runs, so no reader thread outlives the window.
    ~CBridgeDlg() override;

    /// The race log window once it has been opened; null before.
    QDialog* RaceLogWindow() const { return m_pRaceLog; }

    /// The engine, for looking at the bridge's state.
    const CBridgeEngine& Engine() const { return m_engine; }
    /// What the window's end arms (the application's); none by default.
    void SetExitDeadline(CExitDeadline* pDeadline) { m_core.SetExitDeadline(pDeadline); }
    /// After the window has ended: true when no thread the engine gave up on is still
    /// inside it (waiting up to `waitMs`), so the window may be destroyed.
    bool ReleaseAbandonedThreads(unsigned waitMs) { return m_engine.ReleaseAbandonedThreads(waitMs); }

    /// Where the engine's reader thread posts its messages.
    plat::NotifyHandle NotifyTarget() override { return &m_notify; }

    /// The session ends: a run stops as at EXIT, the settings are written at once, and
    /// the window ends with the dialogs and boxes open over it.
    void OnEndSession();

protected:
    /// Fills the lists, reads the settings and shows them; runs when the window first shows.
    void OnInitDialog() override;
    /// "EXIT" and Enter: stops the engine and ends the window with IDOK (once a start
    /// under way is over).
    void OnOK() override;
    /// The close box and Alt+F4: stops the engine and ends the window with IDCANCEL (once
    /// a start under way is over).
    void OnCancel() override;
    void OnClose(QCloseEvent* pEvent);
    void OnStart();
    void OnSetTxPort();
    void OnSettings();
    void OnSelchangeComType();
    void OnSelchangeProtocol();
    /// A window-menu command: IDM_ABOUTBOX opens the About box, IDM_RECONNECT switches
    /// "Reconnect by itself", IDM_MINLAP opens "Minimum Lap".
    void OnSysCommand(unsigned nID);

    bool event(QEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    void BuildControls();
    QWidget* Control(unsigned nId);

    // IBridgeDlgView
    void SetControlText(unsigned nId, const std::string& text) override;
    void EnableControl(unsigned nId, bool bEnable) override;
    void AddListEntry(unsigned nId, const std::string& text) override;
    void SelectListEntry(unsigned nId, int nIndex) override;
    int SelectedListEntry(unsigned nId) override;
    CLedCore& Lamp(unsigned nId) override;
    void ShowWarning(const char* text, const std::string& detail) override;
    void RequestAttention() override;
    bool RunSelectPortDlg(int& nPort) override;
    bool RunTcpIpDlg(std::string& address, std::string& port) override;
    void ShowAboutBox() override;
    void ShowRaceLog() override;
    bool RunMinLapDlg(std::string& seconds) override;
    void CheckMenuEntry(unsigned nId, bool bChecked) override;
    void EnableMenuEntry(unsigned nId, bool bEnable) override;
    void RunWhileWaiting(const std::function<void()>& work) override;
    void EndWindow(bool bOk) override;

    // Declared before the engine so it outlives any reader thread the engine waits for.
    CPostedMessageBridge m_notify;

    QPushButton m_btnExit;
    QGroupBox m_grpTransmitter;
    QGroupBox m_grpSource;
    QLabel m_stcComTypeLabel;
    QLabel m_stcProtocolLabel;

    CLedButton m_ledCross;
    CLedButton m_ledData;
    CLedButton m_ledStatus;
    CLedButton m_ledConnection;
    QPushButton m_btnStart;
    QPushButton m_btnSettings;
    QPushButton m_btnSetTxPort;
    QLabel m_stcSource;
    QComboBox m_cboProtocol;
    QComboBox m_cboComType;
    QLabel m_stcTxPort;
    QIcon m_icon;
    /// "Reconnect by itself" in the window's menu, which is built each time it opens.
    bool m_bReconnectChecked = false;
    bool m_bReconnectEnabled = true;
    /// "Minimum lap..." beside it.
    bool m_bMinLapEnabled = true;
    CBridgeEngine m_engine;
    CBridgeDlgCore m_core;
    /// Made at its first opening, a child of this window; closing only hides it.
    CRaceLogDlg* m_pRaceLog = nullptr;
    bool m_bSessionEnded = false;
};
