#include "ui/qt/bridge_dlg.h"

#include "ui/common/window_place.h"
#include "ui/qt/about_dlg.h"
#include "ui/qt/dialog_resources.h"
#include "ui/qt/icon_resources.h"
#include "ui/qt/message_box.h"
#include "ui/qt/min_lap_dlg.h"
#include "ui/qt/select_port_dlg.h"
#include "ui/qt/tcpip_dlg.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>

#include <exception>

namespace {

// Adds an entry where a sorted drop-down list puts it: before the first entry that
// compares greater, letter case ignored.
void AddSorted(QComboBox& combo, const QString& text)
{
    int nIndex = 0;
    while (nIndex < combo.count() && QString::compare(combo.itemText(nIndex), text, Qt::CaseInsensitive) <= 0)
        ++nIndex;
    combo.insertItem(nIndex, text);
}

// While it lives, no window of the application takes the user's clicks, keys or wheel:
// they are dropped, not kept for later, as a disabled window drops them. Everything
// else (painting, the window manager's questions, timers, posted messages) goes on.
class CInputBlocker : public QObject {
public:
    CInputBlocker() { QCoreApplication::instance()->installEventFilter(this); }
    ~CInputBlocker() override { QCoreApplication::instance()->removeEventFilter(this); }
    CInputBlocker(const CInputBlocker&) = delete;
    CInputBlocker& operator=(const CInputBlocker&) = delete;

protected:
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        switch (pEvent->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::InputMethod: return true;
        default: return false;
        }
    }
};

}  // namespace

// ---- posted messages ---------------------------------------------------------

CPostedMessageEvent::CPostedMessageEvent(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
    : QEvent(EventType()), m_message(message), m_wParam(wParam), m_lParam(lParam)
{
}

QEvent::Type CPostedMessageEvent::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void CPostedMessageBridge::Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    // postEvent may be called from any thread; events of one priority are delivered
    // in the order they were posted.
    QCoreApplication::postEvent(m_pReceiver, new CPostedMessageEvent(message, wParam, lParam));
}

// ---- construction ------------------------------------------------------------

CBridgeDlg::CBridgeDlg(CAppRegistry& registry, CRunJournal* journal, QWidget* pParent)
    : CDialog("IDD_BRIDGE_DIALOG", TEXT_APP_TITLE, pParent,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                  | Qt::WindowCloseButtonHint),
      m_notify(this), m_btnExit(this), m_grpTransmitter(this), m_grpSource(this), m_stcComTypeLabel(this),
      m_stcProtocolLabel(this), m_ledCross(this), m_ledData(this), m_ledStatus(this), m_ledConnection(this),
      m_btnStart(this), m_btnSettings(this), m_btnSetTxPort(this), m_stcSource(this), m_cboProtocol(this),
      m_cboComType(this), m_stcTxPort(this), m_icon(LoadIconResource(IDR_MAINFRAME)), m_core(m_engine, registry, *this)
{
    m_core.SetJournal(journal);
    BuildControls();

    connect(&m_btnExit, &QPushButton::clicked, this, &QDialog::accept);
    connect(&m_btnSetTxPort, &QPushButton::clicked, this, &CBridgeDlg::OnSetTxPort);
    connect(&m_btnStart, &QPushButton::clicked, this, &CBridgeDlg::OnStart);
    connect(&m_btnSettings, &QPushButton::clicked, this, &CBridgeDlg::OnSettings);
    // `activated` comes only from the user, as a selection-change notification does.
    connect(&m_cboComType, qOverload<int>(&QComboBox::activated), this, &CBridgeDlg::OnSelchangeComType);
    connect(&m_cboProtocol, qOverload<int>(&QComboBox::activated), this, &CBridgeDlg::OnSelchangeProtocol);

    // The application's main window, unless one is already there.
    if (!AfxGetMainWnd())
        AfxSetMainWnd(this);
}

CBridgeDlg::~CBridgeDlg()
{
    if (AfxGetMainWnd() == this)
        AfxSetMainWnd(nullptr);
    // Normally stopped by every way out already; a window destroyed otherwise must not
    // leave a reader thread posting to it.
    m_engine.Stop();
}

void CBridgeDlg::BuildControls()
{
    const CDialogUnits du(font());
    PlaceControls(du, {
                          {&m_btnExit, "IDOK", TEXT_EXIT, 260, 8, 52, 19},
                          {&m_grpTransmitter, nullptr, TEXT_GROUP_TRANSMITTER, 10, 4, 242, 45},
                          {&m_btnSetTxPort, "IDC_SET_TX_PORT", TEXT_SET_TX_PORT, 52, 20, 80, 16},
                          {&m_stcTxPort, "IDC_TX_PORT", nullptr, 141, 20, 54, 17},
                          {&m_btnStart, "IDC_START", TEXT_START, 105, 155, 61, 20},
                          {&m_cboComType, "IDC_COM_TYPE", nullptr, 16, 82, 90, 51},
                          {&m_stcComTypeLabel, nullptr, TEXT_COM_TYPE, 16, 68, 86, 11},
                          {&m_cboProtocol, "IDC_PROTOCOL", nullptr, 116, 82, 129, 67},
                          {&m_stcProtocolLabel, nullptr, TEXT_PROTOCOL, 131, 67, 81, 13},
                          {&m_btnSettings, "IDC_SETTINGS", TEXT_SETTINGS, 101, 127, 69, 16},
                          {&m_stcSource, "IDC_SOURCE", nullptr, 69, 105, 132, 17},
                          {&m_grpSource, nullptr, TEXT_GROUP_SOURCE, 9, 55, 243, 93},
                          {&m_ledConnection, "IDC_LED_CONNECTION", TEXT_DISCONNECTED, 183, 152, 64, 12},
                          {&m_ledStatus, "IDC_LED_STATUS", TEXT_STATUS_RECEIVED, 183, 164, 74, 11},
                          {&m_ledData, "IDC_LED_DATA", TEXT_DATA, 208, 23, 35, 12},
                          {&m_ledCross, "IDC_LED_CROSS", TEXT_CROSS_RECEIVED, 183, 176, 64, 10},
                      });
    m_btnExit.setDefault(true);
    for (QLabel* pPanel : {&m_stcTxPort, &m_stcSource}) {
        pPanel->setAlignment(Qt::AlignCenter);
        pPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    }
    for (QLabel* pLabel : {&m_stcComTypeLabel, &m_stcProtocolLabel})
        pLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    // The lamps' flat background lets the window show through: a frame drawn with a
    // tinted inside (as this toolkit's group boxes are) would otherwise show a lighter
    // patch around the data lamp.
    QPalette lampPalette;
    lampPalette.setColor(QPalette::Button, Qt::transparent);
    for (CLedButton* pLed : {&m_ledConnection, &m_ledStatus, &m_ledData, &m_ledCross})
        pLed->setPalette(lampPalette);

    // The frames are drawn behind the controls inside them and must not take their clicks.
    m_grpTransmitter.lower();
    m_grpSource.lower();

    // Template order, which is the tab order.
    QWidget* const tabOrder[] = {&m_btnExit,     &m_btnSetTxPort,  &m_btnStart,  &m_cboComType, &m_cboProtocol,
                                 &m_btnSettings, &m_ledConnection, &m_ledStatus, &m_ledData,    &m_ledCross};
    for (std::size_t n = 1; n < std::size(tabOrder); ++n)
        setTabOrder(tabOrder[n - 1], tabOrder[n]);

    setFixedSize(du.Size(320, 191));
    setWindowIcon(m_icon);
}

// ---- initialisation ----------------------------------------------------------

void CBridgeDlg::OnInitDialog()
{
    // The window menu of this toolkit belongs to the window manager; the About entry
    // lives in the window's own context menu instead (contextMenuEvent).
    setWindowIcon(m_icon);
    m_core.OnInitDialog();
}

// ---- the controls, as the window's behaviour uses them -----------------------

QWidget* CBridgeDlg::Control(unsigned nId)
{
    switch (nId) {
    case IDC_SET_TX_PORT: return &m_btnSetTxPort;
    case IDC_TX_PORT: return &m_stcTxPort;
    case IDC_START: return &m_btnStart;
    case IDC_COM_TYPE: return &m_cboComType;
    case IDC_PROTOCOL: return &m_cboProtocol;
    case IDC_SETTINGS: return &m_btnSettings;
    case IDC_SOURCE: return &m_stcSource;
    case IDC_LED_CONNECTION: return &m_ledConnection;
    case IDC_LED_STATUS: return &m_ledStatus;
    case IDC_LED_DATA: return &m_ledData;
    case IDC_LED_CROSS: return &m_ledCross;
    default: return nullptr;
    }
}

void CBridgeDlg::SetControlText(unsigned nId, const std::string& text)
{
    const QString qtext = QString::fromLocal8Bit(text.c_str());
    QWidget* const pControl = Control(nId);
    if (auto* pLabel = qobject_cast<QLabel*>(pControl))
        pLabel->setText(qtext);
    else if (auto* pButton = qobject_cast<QAbstractButton*>(pControl))
        pButton->setText(qtext);
}

void CBridgeDlg::EnableControl(unsigned nId, bool bEnable)
{
    if (QWidget* const pControl = Control(nId))
        pControl->setEnabled(bEnable);
}

void CBridgeDlg::AddListEntry(unsigned nId, const std::string& text)
{
    const QString qtext = QString::fromLocal8Bit(text.c_str());
    if (nId == IDC_COM_TYPE)
        AddSorted(m_cboComType, qtext);
    else if (nId == IDC_PROTOCOL)
        m_cboProtocol.addItem(qtext);
}

void CBridgeDlg::SelectListEntry(unsigned nId, int nIndex)
{
    if (auto* pCombo = qobject_cast<QComboBox*>(Control(nId)))
        pCombo->setCurrentIndex(nIndex >= 0 && nIndex < pCombo->count() ? nIndex : -1);
}

int CBridgeDlg::SelectedListEntry(unsigned nId)
{
    auto* pCombo = qobject_cast<QComboBox*>(Control(nId));
    return pCombo ? pCombo->currentIndex() : -1;
}

CLedCore& CBridgeDlg::Lamp(unsigned nId)
{
    return LampById({m_ledConnection, m_ledStatus, m_ledData, m_ledCross}, nId);
}

void CBridgeDlg::ShowWarning(const char* text, const std::string& detail)
{
    AfxMessageBox(QString::fromLocal8Bit(text), MB_OK | MB_ICONWARNING, QString::fromLocal8Bit(detail.c_str()));
}

void CBridgeDlg::RequestAttention()
{
    // Nothing while the window is the active one; otherwise the window manager's
    // urgency hint, until the window is activated.
    QApplication::alert(this, 0);
}

bool CBridgeDlg::RunSelectPortDlg(int& nPort)
{
    CSelectPortDlg dlg(this);
    dlg.m_nPort = nPort;
    if (dlg.DoModal() != static_cast<int>(IDOK))
        return false;
    nPort = dlg.m_nPort;
    return true;
}

bool CBridgeDlg::RunTcpIpDlg(std::string& address, std::string& port)
{
    CTcpIpDlg dlg(this);
    dlg.m_strPort = QString::fromLocal8Bit(port.c_str());
    dlg.m_strAddress = QString::fromLocal8Bit(address.c_str());
    if (dlg.DoModal() != static_cast<int>(IDOK))
        return false;
    address = dlg.m_strAddress.toLocal8Bit().toStdString();
    port = dlg.m_strPort.toLocal8Bit().toStdString();
    return true;
}

void CBridgeDlg::ShowAboutBox()
{
    CAboutDlg dlgAbout(this);
    dlgAbout.DoModal();
}

void CBridgeDlg::ShowRaceLog()
{
    if (m_pRaceLog == nullptr) {
        m_pRaceLog = new CRaceLogDlg(m_core.RaceLog(), m_engine, m_core.Journal(), this);
        // Beside the main window, not over it, the first time it opens; after that where
        // the operator put it.
        const QRect main = frameGeometry();
        const QRect inner = geometry();
        const QSize frame(main.width() - inner.width(), main.height() - inner.height());
        const QSize size = m_pRaceLog->size().expandedTo(m_pRaceLog->sizeHint()) + frame;
        const QRect work = screen() != nullptr ? screen()->availableGeometry() : main;
        const ScreenRect placed = PlaceBeside({main.x(), main.y(), main.width(), main.height()}, size.width(),
                                              size.height(), {work.x(), work.y(), work.width(), work.height()});
        m_pRaceLog->move(placed.x, placed.y);
    }
    m_pRaceLog->Refresh();
    m_pRaceLog->show();
    m_pRaceLog->raise();
    m_pRaceLog->activateWindow();
}

bool CBridgeDlg::RunMinLapDlg(std::string& seconds)
{
    CMinLapDlg dlg(this);
    dlg.m_strSeconds = QString::fromLatin1(seconds.c_str());
    if (dlg.DoModal() != static_cast<int>(IDOK))
        return false;
    seconds = dlg.m_strSeconds.toLatin1().toStdString();
    return true;
}

void CBridgeDlg::CheckMenuEntry(unsigned nId, bool bChecked)
{
    if (nId == IDM_RECONNECT)
        m_bReconnectChecked = bChecked;
}

void CBridgeDlg::EnableMenuEntry(unsigned nId, bool bEnable)
{
    if (nId == IDM_RECONNECT)
        m_bReconnectEnabled = bEnable;
    else if (nId == IDM_MINLAP)
        m_bMinLapEnabled = bEnable;
}

void CBridgeDlg::RunWhileWaiting(const std::function<void()>& work)
{
    CInputBlocker blocker;
    QEventLoop loop;
    CWaitingWorker worker(work, [&loop] {
        // Queued: the loop may not have begun yet, and it ends on this thread's call only
        // once it runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    if (const std::exception_ptr failure = worker.Join())
        std::rethrow_exception(failure);
}

void CBridgeDlg::EndWindow(bool bOk)
{
    if (bOk)
        CDialog::OnOK();
    else
        CDialog::OnCancel();
}

// ---- commands ----------------------------------------------------------------

void CBridgeDlg::OnStart()
{
    m_core.OnStart();
}

void CBridgeDlg::OnSetTxPort()
{
    m_core.OnSetTxPort();
}

void CBridgeDlg::OnSettings()
{
    m_core.OnSettings();
}

void CBridgeDlg::OnSelchangeComType()
{
    m_core.OnSelchangeComType();
}

void CBridgeDlg::OnSelchangeProtocol()
{
    m_core.OnSelchangeProtocol();
}

// ---- messages from the reader thread -----------------------------------------

bool CBridgeDlg::event(QEvent* pEvent)
{
    if (pEvent->type() != CPostedMessageEvent::EventType())
        return QDialog::event(pEvent);
    m_core.OnPostedMessage(static_cast<CPostedMessageEvent*>(pEvent)->m_message);
    return true;
}

// ---- ways out ----------------------------------------------------------------

void CBridgeDlg::OnOK()
{
    if (m_core.OnOK())
        CDialog::OnOK();
}

void CBridgeDlg::OnCancel()
{
    if (m_core.OnCancel())
        CDialog::OnCancel();
}

void CBridgeDlg::OnEndSession()
{
    if (m_bSessionEnded)
        return;
    m_bSessionEnded = true;
    m_core.OnEndSession();
    // Menus, dialogs and boxes over the window run loops of their own: each ends, so that
    // the window's loop comes back and ends too.
    while (QWidget* pPopup = QApplication::activePopupWidget())
        pPopup->close();
    for (QWidget* pWidget : QApplication::topLevelWidgets()) {
        auto* pDialog = qobject_cast<QDialog*>(pWidget);
        if (pDialog && pDialog != this && pDialog->isVisible())
            pDialog->reject();
    }
    CDialog::OnCancel();
}

void CBridgeDlg::closeEvent(QCloseEvent* pEvent)
{
    OnClose(pEvent);
}

void CBridgeDlg::OnClose(QCloseEvent* pEvent)
{
    // The dialog turns a close request into reject(), that is OnCancel; the request is
    // refused while the window stays (a start under way ends it later).
    QDialog::closeEvent(pEvent);
}

void CBridgeDlg::keyPressEvent(QKeyEvent* pEvent)
{
    // Escape must never end the bridge by accident.
    if (pEvent->key() == Qt::Key_Escape) {
        pEvent->accept();
        return;
    }
    // There is no help file; the About box is all the help there is.
    if (pEvent->key() == Qt::Key_F1 && pEvent->modifiers() == Qt::NoModifier) {
        pEvent->accept();
        OnSysCommand(IDM_ABOUTBOX);
        return;
    }
    QDialog::keyPressEvent(pEvent);
}

void CBridgeDlg::contextMenuEvent(QContextMenuEvent* pEvent)
{
    // The window's own menu, in place of the window manager's: the window commands,
    // "Reconnect by itself" and "Minimum lap..." after a separator, then the About entry
    // after another.
    QMenu menu(this);
    QAction* pMinimize = menu.addAction(QStringLiteral("Mi&nimize"));
    QAction* pClose = menu.addAction(QStringLiteral("&Close"));
    pClose->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    menu.addSeparator();
    QAction* pReconnect = menu.addAction(QString::fromLatin1(TEXT_RECONNECT));
    pReconnect->setCheckable(true);
    pReconnect->setChecked(m_bReconnectChecked);
    pReconnect->setEnabled(m_bReconnectEnabled);
    QAction* pMinLap = menu.addAction(QString::fromLatin1(TEXT_MINLAP));
    pMinLap->setEnabled(m_bMinLapEnabled);
    QAction* pAbout = nullptr;
    const QString aboutText = LoadStringResource(IDS_ABOUTBOX);
    if (!aboutText.isEmpty()) {
        menu.addSeparator();
        pAbout = menu.addAction(aboutText);
    }
    QAction* pRaceLog = menu.addAction(QString::fromLatin1(TEXT_RACELOG));
    QAction* pChosen = menu.exec(pEvent->globalPos());
    if (pChosen == nullptr)
        return;
    if (pChosen == pMinimize)
        showMinimized();
    else if (pChosen == pClose)
        close();
    else if (pChosen == pReconnect)
        OnSysCommand(IDM_RECONNECT);
    else if (pChosen == pMinLap)
        OnSysCommand(IDM_MINLAP);
    else if (pChosen == pAbout)
        OnSysCommand(IDM_ABOUTBOX);
    else if (pChosen == pRaceLog)
        OnSysCommand(IDM_RACELOG);
}

void CBridgeDlg::OnSysCommand(unsigned nID)
{
    m_core.OnSysCommand(nID);
}
