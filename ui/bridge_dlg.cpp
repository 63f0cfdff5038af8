#include "ui/bridge_dlg.h"

#include "ui/about_dlg.h"
#include "ui/dialog_resources.h"
#include "ui/dialog_units.h"
#include "ui/message_box.h"
#include "ui/resource.h"
#include "ui/select_port_dlg.h"
#include "ui/tcpip_dlg.h"
#include "ui/text_util.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kComSerial = 1;

// Defaults of the window's own reads; the start command has its own.
constexpr int kDefaultTxPort = 1;
constexpr int kDefaultComType = 1;
constexpr int kDefaultProtocolType = 2;
constexpr int kDefaultDecoderPort = 0;
constexpr int kDefaultSettingsDecoderPort = 1;
constexpr int kDefaultIPPort = 5100;
constexpr char kDefaultIPAddress[] = "0.0.0.0";

// Flash timers: the status and passing lamps share a number, which is fine because
// each lamp keeps its own timers.
constexpr unsigned kStatusTimer = 1;
constexpr unsigned kCrossTimer = 1;
constexpr unsigned kDataTimer = 2;
constexpr unsigned kFlashMs = 500;
// The data lamp's third state: the red lamp, steady while the transmitter line
// refuses writes or has gone.
constexpr unsigned kDataLampFault = 2;

const char kConnected[] = "Connected";
const char kDisconnected[] = "Disconnected";
const char kLostConnection[] = "Lost Connection!";

// Adds an entry where a sorted drop-down list puts it: before the first entry that
// compares greater, letter case ignored.
void AddSorted(QComboBox& combo, const QString& text)
{
    int nIndex = 0;
    while (nIndex < combo.count() && QString::compare(combo.itemText(nIndex), text, Qt::CaseInsensitive) <= 0)
        ++nIndex;
    combo.insertItem(nIndex, text);
}

// "TCP/IP: %s:%i", built without a format so that an address is never read as one.
QString TcpIpDescription(const QString& address, int nPort)
{
    return QStringLiteral("TCP/IP: ") + address + u':' + QString::number(nPort);
}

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

CBridgeDlg::CBridgeDlg(CAppRegistry& registry, QWidget* pParent)
    : QDialog(pParent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                           | Qt::WindowCloseButtonHint),
      m_registry(registry),
      m_notify(this),
      m_btnExit(this),
      m_grpTransmitter(this),
      m_grpSource(this),
      m_stcComTypeLabel(this),
      m_stcProtocolLabel(this),
      m_ledCross(this),
      m_ledData(this),
      m_ledStatus(this),
      m_ledConnection(this),
      m_btnStart(this),
      m_btnSettings(this),
      m_btnSetTxPort(this),
      m_stcSource(this),
      m_cboProtocol(this),
      m_cboComType(this),
      m_stcTxPort(this),
      m_hIcon(LoadIconResource(IDR_MAINFRAME))
{
    setObjectName(QStringLiteral("IDD_BRIDGE_DIALOG"));
    BuildControls();

    connect(&m_btnExit, &QPushButton::clicked, this, &QDialog::accept);
    connect(&m_btnSetTxPort, &QPushButton::clicked, this, &CBridgeDlg::OnSetTxPort);
    connect(&m_btnStart, &QPushButton::clicked, this, &CBridgeDlg::OnStart);
    connect(&m_btnSettings, &QPushButton::clicked, this, &CBridgeDlg::OnSettings);
    // `activated` comes only from the user, as a selection-change notification does.
    connect(&m_cboComType, qOverload<int>(&QComboBox::activated), this, &CBridgeDlg::OnSelchangeComType);
    connect(&m_cboProtocol, qOverload<int>(&QComboBox::activated), this, &CBridgeDlg::OnSelchangeProtocol);
}

CBridgeDlg::~CBridgeDlg()
{
    // Normally stopped by every way out already; a window destroyed otherwise must not
    // leave a reader thread posting to it.
    m_engine.Stop();
}

void CBridgeDlg::BuildControls()
{
    setWindowTitle(QString::fromLatin1(kAppTitle));
    const CDialogUnits du(font());

    m_btnExit.setObjectName(QStringLiteral("IDOK"));
    m_btnExit.setText(QStringLiteral("EXIT"));
    m_btnExit.setGeometry(du.Rect(260, 8, 52, 19));
    m_btnExit.setDefault(true);

    m_grpTransmitter.setTitle(QStringLiteral("Setup Tolvenard Transmitter"));
    m_grpTransmitter.setGeometry(du.Rect(10, 4, 242, 45));

    m_btnSetTxPort.setObjectName(QStringLiteral("IDC_SET_TX_PORT"));
    m_btnSetTxPort.setText(QStringLiteral("Set TolTX Port"));
    m_btnSetTxPort.setGeometry(du.Rect(52, 20, 80, 16));

    m_stcTxPort.setObjectName(QStringLiteral("IDC_TX_PORT"));
    m_stcTxPort.setAlignment(Qt::AlignCenter);
    m_stcTxPort.setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_stcTxPort.setGeometry(du.Rect(141, 20, 54, 17));

    m_btnStart.setObjectName(QStringLiteral("IDC_START"));
    m_btnStart.setText(QStringLiteral("Start"));
    m_btnStart.setGeometry(du.Rect(105, 155, 61, 20));

    // A closed drop-down list is as high as its font needs; the template's height is
    // that of the open list.
    m_cboComType.setObjectName(QStringLiteral("IDC_COM_TYPE"));
    m_cboComType.setGeometry(QRect(du.X(16), du.Y(82), du.X(90), m_cboComType.sizeHint().height()));

    m_stcComTypeLabel.setText(QStringLiteral("Com Type"));
    m_stcComTypeLabel.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_stcComTypeLabel.setGeometry(du.Rect(16, 68, 86, 11));

    m_cboProtocol.setObjectName(QStringLiteral("IDC_PROTOCOL"));
    m_cboProtocol.setGeometry(QRect(du.X(116), du.Y(82), du.X(129), m_cboProtocol.sizeHint().height()));

    m_stcProtocolLabel.setText(QStringLiteral("Protocol"));
    m_stcProtocolLabel.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_stcProtocolLabel.setGeometry(du.Rect(131, 67, 81, 13));

    m_btnSettings.setObjectName(QStringLiteral("IDC_SETTINGS"));
    m_btnSettings.setText(QStringLiteral("Settings"));
    m_btnSettings.setGeometry(du.Rect(101, 127, 69, 16));

    m_stcSource.setObjectName(QStringLiteral("IDC_SOURCE"));
    m_stcSource.setAlignment(Qt::AlignCenter);
    m_stcSource.setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_stcSource.setGeometry(du.Rect(69, 105, 132, 17));

    m_grpSource.setTitle(QStringLiteral("Setup Data Source"));
    m_grpSource.setGeometry(du.Rect(9, 55, 243, 93));

    m_ledConnection.setObjectName(QStringLiteral("IDC_LED_CONNECTION"));
    m_ledConnection.setText(QString::fromLatin1(kDisconnected));
    m_ledConnection.setGeometry(du.Rect(183, 152, 64, 12));

    m_ledStatus.setObjectName(QStringLiteral("IDC_LED_STATUS"));
    m_ledStatus.setText(QStringLiteral("Status Received"));
    m_ledStatus.setGeometry(du.Rect(183, 164, 74, 11));

    m_ledData.setObjectName(QStringLiteral("IDC_LED_DATA"));
    m_ledData.setText(QStringLiteral("Data"));
    m_ledData.setGeometry(du.Rect(208, 23, 35, 12));

    m_ledCross.setObjectName(QStringLiteral("IDC_LED_CROSS"));
    m_ledCross.setText(QStringLiteral("Cross Received"));
    m_ledCross.setGeometry(du.Rect(183, 176, 64, 10));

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
    QWidget* const tabOrder[] = {&m_btnExit,   &m_btnSetTxPort, &m_btnStart,      &m_cboComType,
                                 &m_cboProtocol, &m_btnSettings, &m_ledConnection, &m_ledStatus,
                                 &m_ledData,   &m_ledCross};
    for (std::size_t n = 1; n < std::size(tabOrder); ++n)
        setTabOrder(tabOrder[n - 1], tabOrder[n]);

    setFixedSize(du.Size(320, 191));
    setWindowIcon(m_hIcon);
}

int CBridgeDlg::DoModal()
{
    return exec() == QDialog::Accepted ? static_cast<int>(IDOK) : static_cast<int>(IDCANCEL);
}

int CBridgeDlg::ReadInt(const char* key, int defaultValue)
{
    int value = defaultValue;
    m_registry.GetInt(kRootMiscl, kSubKeyMiscl, key, value, defaultValue);
    return value;
}

// ---- initialisation ----------------------------------------------------------

void CBridgeDlg::showEvent(QShowEvent* pEvent)
{
    if (!m_bInitialized) {
        m_bInitialized = true;
        OnInitDialog();
    }
    QDialog::showEvent(pEvent);
}

void CBridgeDlg::OnInitDialog()
{
    // The window menu of this toolkit belongs to the window manager; the About entry
    // lives in the window's own context menu instead (contextMenuEvent).
    setWindowIcon(m_hIcon);

    for (const std::string& name : m_engine.m_linkTypes)
        AddSorted(m_cboComType, QString::fromLocal8Bit(name.c_str()));
    for (const std::string& name : m_engine.m_protocols)
        m_cboProtocol.addItem(QString::fromLocal8Bit(name.c_str()));

    m_stcTxPort.setText(QString::asprintf("%i", ReadInt(kKeyComPortTolTx, kDefaultTxPort)));

    m_engine.m_nComType = ReadInt(kKeyComType, kDefaultComType);
    m_engine.m_nProtocolType = ReadInt(kKeyProtocolType, kDefaultProtocolType);

    // A value with no entry leaves the list without a selection.
    m_cboComType.setCurrentIndex(m_engine.m_nComType < m_cboComType.count() ? m_engine.m_nComType : -1);
    m_cboProtocol.setCurrentIndex(m_engine.m_nProtocolType < m_cboProtocol.count() ? m_engine.m_nProtocolType
                                                                                     : -1);

    ShowSourceDescription();

    m_ledConnection.SetIcons(IDI_LED_OFF, IDI_LED_GREEN);
    m_ledStatus.SetIcons(IDI_LED_OFF, IDI_LED_YELLOW);
    m_ledCross.SetIcons(IDI_LED_OFF, IDI_LED_BLUE);
    m_ledData.SetStateCount(kDataLampFault + 1, false);
    m_ledData.SetIcons(IDI_LED_OFF, IDI_LED_GREEN);
    m_ledData.SetIcon(kDataLampFault, IDI_LED_RED);
}

void CBridgeDlg::ShowSourceDescription()
{
    if (m_engine.m_nComType == kComSerial) {
        m_stcSource.setText(QString::asprintf("Serial: Port %i", ReadInt(kKeyComPortDec, kDefaultDecoderPort)));
        return;
    }
    const int nPort = ReadInt(kKeyIPPort, kDefaultIPPort);
    char address[256];
    std::memset(address, 0, sizeof address);
    int length = 0;
    m_registry.GetString(kRootMiscl, kSubKeyMiscl, kKeyIPAddress, address, kDefaultIPAddress, length);
    // The first read of a missing address stores the default but hands back nothing.
    if (address[0] == '\0')
        std::strcpy(address, kDefaultIPAddress);
    m_stcSource.setText(TcpIpDescription(QString::fromLocal8Bit(address), nPort));
}

// ---- states ------------------------------------------------------------------

void CBridgeDlg::EnterRunningState()
{
    m_btnSetTxPort.setEnabled(false);
    m_btnSettings.setEnabled(false);
    m_cboComType.setEnabled(false);
    m_cboProtocol.setEnabled(false);
    m_btnStart.setText(QStringLiteral("Stop"));
    m_ledConnection.SetState(1);
    m_ledConnection.setText(QString::fromLatin1(kConnected));
    m_ledStatus.SetState(0);
    m_ledCross.SetState(0);
    m_ledData.SetState(0);
}

void CBridgeDlg::EnterIdleState()
{
    m_btnStart.setText(QStringLiteral("Start"));
    m_btnSetTxPort.setEnabled(true);
    m_btnSettings.setEnabled(true);
    m_cboComType.setEnabled(true);
    m_cboProtocol.setEnabled(true);
    m_ledConnection.SetState(0);
    m_ledConnection.setText(QString::fromLatin1(kDisconnected));
    m_ledStatus.SetState(0);
    m_ledCross.SetState(0);
    m_ledData.SetState(0);
}

// ---- commands ----------------------------------------------------------------

void CBridgeDlg::OnStart()
{
    if (m_engine.IsRunning()) {
        m_engine.Stop();
        EnterIdleState();
        return;
    }
    if (RunStartCommand(m_engine, *this, m_registry) == StartOutcome::Started)
        EnterRunningState();
}

void CBridgeDlg::ShowWarning(const char* text)
{
    AfxMessageBox(QString::fromLocal8Bit(text), MB_OK | MB_ICONWARNING);
}

void CBridgeDlg::OnSetTxPort()
{
    CSelectPortDlg dlg(this);
    dlg.m_nPort = ReadInt(kKeyComPortTolTx, kDefaultTxPort);
    if (dlg.DoModal() == static_cast<int>(IDOK) && dlg.m_nPort > 0) {
        m_registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComPortTolTx, dlg.m_nPort);
        m_stcTxPort.setText(QString::asprintf("%i", dlg.m_nPort));
    }
}

void CBridgeDlg::OnSettings()
{
    if (m_engine.IsRunning())
        return;
    // Nothing runs, so this only makes sure the transmitter channel is closed.
    m_engine.Stop();

    if (m_engine.m_nComType == kComSerial) {
        CSelectPortDlg dlg(this);
        dlg.m_nPort = ReadInt(kKeyComPortDec, kDefaultSettingsDecoderPort);
        if (dlg.DoModal() == static_cast<int>(IDOK) && dlg.m_nPort > 0) {
            m_registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComPortDec, dlg.m_nPort);
            m_stcSource.setText(QString::asprintf("Port: %i", dlg.m_nPort));
        }
        return;
    }

    int nPort = ReadInt(kKeyIPPort, kDefaultIPPort);
    char address[256];
    std::memset(address, 0, sizeof address);
    int length = 0;
    m_registry.GetString(kRootMiscl, kSubKeyMiscl, kKeyIPAddress, address, kDefaultIPAddress, length);

    CTcpIpDlg dlg(this);
    dlg.m_strPort = QString::asprintf("%i", nPort);
    dlg.m_strAddress = QString::fromLocal8Bit(address);
    if (dlg.DoModal() == static_cast<int>(IDOK)) {
        nPort = ParseDecimal(dlg.m_strPort);
        m_registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyIPPort, nPort);
        m_registry.SetString(kRootMiscl, kSubKeyMiscl, kKeyIPAddress, dlg.m_strAddress.toLocal8Bit().constData());
        m_stcSource.setText(TcpIpDescription(dlg.m_strAddress, nPort));
    }
}

void CBridgeDlg::OnSelchangeComType()
{
    const int nIndex = m_cboComType.currentIndex();
    m_engine.m_nComType = nIndex;
    m_registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComType, nIndex);
    ShowSourceDescription();
}

void CBridgeDlg::OnSelchangeProtocol()
{
    const int nIndex = m_cboProtocol.currentIndex();
    m_engine.m_nProtocolType = nIndex;
    m_registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyProtocolType, nIndex);
}

// ---- messages from the reader thread -----------------------------------------

bool CBridgeDlg::event(QEvent* pEvent)
{
    if (pEvent->type() != CPostedMessageEvent::EventType())
        return QDialog::event(pEvent);
    const auto* pMessage = static_cast<CPostedMessageEvent*>(pEvent);
    switch (pMessage->m_message) {
    case WM_CROSS_RECEIVED:
        OnCrossReceived(pMessage->m_wParam, pMessage->m_lParam);
        break;
    case WM_STATUS_RECEIVED:
        OnStatusReceived(pMessage->m_wParam, pMessage->m_lParam);
        break;
    case WM_DATA_SENT:
        OnDataSent(pMessage->m_wParam, pMessage->m_lParam);
        break;
    case WM_CONNECTION_LOST:
        OnConnectionLost(pMessage->m_wParam, pMessage->m_lParam);
        break;
    case WM_TX_LINE_CHANGED:
        OnTxLineChanged(pMessage->m_wParam, pMessage->m_lParam);
        break;
    default:
        break;
    }
    return true;
}

void CBridgeDlg::Flash(CLedButton& led, unsigned nTimer)
{
    // Going dark first ends a flash still in progress, so the lamp is lit until
    // the flash time after the latest message.
    led.SetState(0);
    led.SetBlink(nTimer, kFlashMs, 0);
    led.SetState(1);
}

long CBridgeDlg::OnCrossReceived(std::uintptr_t, std::intptr_t)
{
    // Said first, so that a message of this kind posted while the lamp is flashing
    // reaches the window rather than being held back.
    m_engine.MessageHandled(WM_CROSS_RECEIVED);
    Flash(m_ledCross, kCrossTimer);
    return 0;
}

long CBridgeDlg::OnStatusReceived(std::uintptr_t, std::intptr_t)
{
    m_engine.MessageHandled(WM_STATUS_RECEIVED);
    Flash(m_ledStatus, kStatusTimer);
    return 0;
}

long CBridgeDlg::OnDataSent(std::uintptr_t, std::intptr_t)
{
    m_engine.MessageHandled(WM_DATA_SENT);
    // While the line takes nothing the lamp stays red: a flash would say records go out.
    if (m_ledData.GetState() != kDataLampFault)
        Flash(m_ledData, kDataTimer);
    return 0;
}

long CBridgeDlg::OnTxLineChanged(std::uintptr_t, std::intptr_t)
{
    // Marked handled before the state is read, so a change after the read brings
    // another message; the message itself may stand for several changes.
    m_engine.MessageHandled(WM_TX_LINE_CHANGED);
    // A stopped run's late message leaves the idle lamp alone.
    if (!m_engine.IsRunning())
        return 0;
    if (m_engine.m_tx.LineFault()) {
        // Steady: no blink timer may take the red lamp back to grey.
        m_ledData.SetBlink(0, kFlashMs, 0);
        m_ledData.SetState(kDataLampFault);
    } else if (m_ledData.GetState() == kDataLampFault) {
        m_ledData.SetState(0);
    }
    return 0;
}

long CBridgeDlg::OnConnectionLost(std::uintptr_t, std::intptr_t)
{
    // A reader that was stopped may have posted this just before it ended.
    if (!m_engine.IsRunning())
        return 0;
    m_engine.Stop();
    EnterIdleState();
    AfxMessageBox(QString::fromLatin1(kLostConnection), MB_OK | MB_ICONWARNING);
    return 0;
}

// ---- ways out ----------------------------------------------------------------

void CBridgeDlg::accept()
{
    OnOK();
}

void CBridgeDlg::reject()
{
    OnCancel();
}

void CBridgeDlg::OnOK()
{
    m_engine.Stop();
    QDialog::accept();
}

void CBridgeDlg::OnCancel()
{
    m_engine.Stop();
    QDialog::reject();
}

void CBridgeDlg::closeEvent(QCloseEvent* pEvent)
{
    OnClose(pEvent);
}

void CBridgeDlg::OnClose(QCloseEvent* pEvent)
{
    // The dialog turns a close request into reject(), that is OnCancel.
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
    // then the About entry after a separator.
    QMenu menu(this);
    QAction* pMinimize = menu.addAction(QStringLiteral("Mi&nimize"));
    QAction* pClose = menu.addAction(QStringLiteral("&Close"));
    pClose->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    QAction* pAbout = nullptr;
    const QString aboutText = LoadStringResource(IDS_ABOUTBOX);
    if (!aboutText.isEmpty()) {
        menu.addSeparator();
        pAbout = menu.addAction(aboutText);
    }
    QAction* pChosen = menu.exec(pEvent->globalPos());
    if (pChosen == nullptr)
        return;
    if (pChosen == pMinimize)
        showMinimized();
    else if (pChosen == pClose)
        close();
    else if (pChosen == pAbout)
        OnSysCommand(IDM_ABOUTBOX);
}

void CBridgeDlg::OnSysCommand(unsigned nID)
{
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout(this);
        dlgAbout.DoModal();
    }
}
