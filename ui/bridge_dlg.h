#pragma once
// The main window: the transmitter port, the data source's link type, protocol and
// port or address, the Start/Stop button and four lamps. It owns the bridge engine,
// keeps the engine's link type and protocol in step with the settings, and turns the
// messages of the engine's reader thread into lamp flashes.
//
// Threading: everything here runs on the user-interface thread, except the engine's
// reader thread posting to m_notify, which only queues an event and returns.

#include "core/bridge_engine.h"
#include "core/start_command.h"
#include "settings/app_registry.h"
#include "ui/led_button.h"

#include <QComboBox>
#include <QDialog>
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

class CBridgeDlg : public QDialog, public IStartCommandUi {
    Q_OBJECT

public:
    /// Builds the window and its engine; the settings come from `registry` (the
    /// application passes theRegistry).
    explicit CBridgeDlg(CAppRegistry& registry, QWidget* pParent = nullptr);
    /// Stops the engine if it still runs, so no reader thread outlives the window.
    ~CBridgeDlg() override;

    /// Runs the window modally until "EXIT" or the close box ends it: IDOK or IDCANCEL.
    int DoModal();

    /// The engine, for looking at the bridge's state.
    const CBridgeEngine& Engine() const { return m_engine; }

    /// "EXIT" and Enter: stops the engine and ends the window with IDOK.
    void accept() override;
    /// The close box and Alt+F4: stops the engine and ends the window with IDCANCEL.
    void reject() override;

    /// Where the engine's reader thread posts its messages.
    plat::NotifyHandle NotifyTarget() override { return &m_notify; }
    /// A modal warning box with an OK button.
    void ShowWarning(const char* text) override;

protected:
    /// Fills the lists, reads the settings and shows them; runs when the window first shows.
    virtual void OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    void OnClose(QCloseEvent* pEvent);
    void OnStart();
    void OnSetTxPort();
    void OnSettings();
    void OnSelchangeComType();
    void OnSelchangeProtocol();
    long OnCrossReceived(std::uintptr_t wParam, std::intptr_t lParam);
    long OnStatusReceived(std::uintptr_t wParam, std::intptr_t lParam);
    long OnDataSent(std::uintptr_t wParam, std::intptr_t lParam);
    long OnConnectionLost(std::uintptr_t wParam, std::intptr_t lParam);
    long OnTxLineChanged(std::uintptr_t wParam, std::intptr_t lParam);
    /// A window-menu command: IDM_ABOUTBOX opens the About box.
    void OnSysCommand(unsigned nID);

    bool event(QEvent* pEvent) override;
    void showEvent(QShowEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    void BuildControls();
    void ShowSourceDescription();
    void EnterRunningState();
    void EnterIdleState();
    static void Flash(CLedButton& led, unsigned nTimer);
    int ReadInt(const char* key, int defaultValue);

    CAppRegistry& m_registry;
    // Declared before the engine so it outlives any reader thread the engine waits for.
    CPostedMessageBridge m_notify;
    bool m_bInitialized = false;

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
    QIcon m_hIcon;
    CBridgeEngine m_engine;
};
