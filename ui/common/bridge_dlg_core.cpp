#include "ui/common/bridge_dlg_core.h"

#include "core/run/message_detail.h"
#include "core/run/run_settings.h"
#include "ui/common/dialog_text.h"
#include "ui/common/exit_deadline.h"
#include "ui/common/resource.h"
#include "app/version.h"

namespace {

// Flash timers: the status and passing lamps share a number, which is fine because
// each lamp keeps its own timers.
constexpr unsigned kStatusTimer = 1;
constexpr unsigned kCrossTimer = 1;
constexpr unsigned kDataTimer = 2;
constexpr unsigned kFlashMs = 500;

const char kLostConnection[] = "Lost Connection!";
// Records still waiting for the display when the session ends get this long to go out.
// Windows ends a process a few seconds after its session's end has been answered, and a
// desktop that sends SIGTERM does not wait much longer: the end must still fit after it.
constexpr unsigned kSessionEndSendMs = 1000;

// The controls a run locks.
constexpr unsigned kSetupControls[] = {IDC_SET_TX_PORT, IDC_SETTINGS, IDC_COM_TYPE, IDC_PROTOCOL};

}  // namespace

CLedCore& LampById(const BridgeLamps& lamps, unsigned nId)
{
    switch (nId) {
    case IDC_LED_CONNECTION: return lamps.connection;
    case IDC_LED_STATUS: return lamps.status;
    case IDC_LED_DATA: return lamps.data;
    default: return lamps.cross;
    }
}

CBridgeDlgCore::CBridgeDlgCore(CBridgeEngine& engine, CAppRegistry& registry, IBridgeDlgView& view)
    : m_engine(engine), m_registry(registry), m_view(view), m_web(VAVI_VERSION_TEXT)
{
}

CBridgeDlgCore::~CBridgeDlgCore()
{
    m_web.StopServing();
    if (CRunJournal* journal = m_engine.Journal()) {
        journal->RemoveListener(&m_raceLog);
        journal->RemoveListener(&m_web.JournalListener());
    }
}

void CBridgeDlgCore::SetJournal(CRunJournal* journal)
{
    if (CRunJournal* old = m_engine.Journal()) {
        old->RemoveListener(&m_raceLog);
        old->RemoveListener(&m_web.JournalListener());
    }
    m_engine.SetJournal(journal);
    // Only while nothing is served: the server reads which journal it is.
    m_web.StopServing();
    m_web.SetJournal(journal);
    if (journal != nullptr) {
        journal->AddListener(&m_raceLog);
        journal->AddListener(&m_web.JournalListener());
    }
}

// ---- initialisation ----------------------------------------------------------

void CBridgeDlgCore::OnInitDialog()
{
    for (const std::string& name : m_engine.LinkTypes())
        m_view.AddListEntry(IDC_COM_TYPE, name);
    for (const std::string& name : m_engine.Protocols())
        m_view.AddListEntry(IDC_PROTOCOL, name);

    // The window's first look at the settings stores the defaults of a first run, in
    // its own order.
    const RunSettings settings = ReadRunSettings(m_registry, SettingsReader::MainWindow);
    m_view.SetControlText(IDC_TX_PORT, std::to_string(settings.nTxPort));
    m_nComType = settings.nComType;
    m_view.SelectListEntry(IDC_COM_TYPE, m_nComType);
    m_view.SelectListEntry(IDC_PROTOCOL, SettingValue(settings.protocol));

    ShowSourceDescription(settings);

    CLedCore& connection = m_view.Lamp(IDC_LED_CONNECTION);
    connection.SetStateCount(kConnectionLampSilent + 1, false);
    connection.SetIcons(IDI_LED_OFF, IDI_LED_GREEN);
    connection.SetIcon(kConnectionLampSilent, IDI_LED_YELLOW);
    m_view.Lamp(IDC_LED_STATUS).SetIcons(IDI_LED_OFF, IDI_LED_YELLOW);
    m_view.Lamp(IDC_LED_CROSS).SetIcons(IDI_LED_OFF, IDI_LED_BLUE);
    CLedCore& data = m_view.Lamp(IDC_LED_DATA);
    data.SetStateCount(kDataLampFault + 1, false);
    data.SetIcons(IDI_LED_OFF, IDI_LED_GREEN);
    data.SetIcon(kDataLampFault, IDI_LED_RED);

    m_bReconnect = settings.bReconnect;
    m_view.CheckMenuEntry(IDM_RECONNECT, m_bReconnect);
}

void CBridgeDlgCore::ShowSourceDescription(const RunSettings& settings)
{
    if (settings.nComType == kComSerial) {
        m_view.SetControlText(IDC_SOURCE, SerialSourceText(settings.nSourcePort));
        return;
    }
    // The first read of a missing address stores the default but hands back nothing.
    const std::string address = settings.strAddress.empty() ? kMainWindowDefaults.szIPAddress : settings.strAddress;
    m_view.SetControlText(IDC_SOURCE, TcpIpSourceText(address, settings.nSourcePort));
}

// ---- states ------------------------------------------------------------------

// A run locks the setup controls before the button offers "Stop"; going idle offers
// "Start" before it unlocks them.
void CBridgeDlgCore::EnterRunningState()
{
    EnableSetupControls(false);
    m_view.SetControlText(IDC_START, TEXT_STOP);
    ShowLamps(true);
    // The reader has run since the engine started: what it found meanwhile shows now.
    ShowLink();
    ShowTxLine();
}

void CBridgeDlgCore::EnterIdleState()
{
    m_view.SetControlText(IDC_START, TEXT_START);
    EnableSetupControls(true);
    ShowLamps(false);
}

void CBridgeDlgCore::EnableSetupControls(bool bEnable)
{
    for (unsigned nId : kSetupControls)
        m_view.EnableControl(nId, bEnable);
    // The engine takes these settings at Start and keeps them for the run.
    m_view.EnableMenuEntry(IDM_RECONNECT, bEnable);
    m_view.EnableMenuEntry(IDM_MINLAP, bEnable);
}

void CBridgeDlgCore::ShowLamps(bool bConnected)
{
    m_view.Lamp(IDC_LED_CONNECTION).SetState(bConnected ? 1 : 0);
    m_view.SetControlText(IDC_LED_CONNECTION, bConnected ? TEXT_CONNECTED : TEXT_DISCONNECTED);
    m_view.Lamp(IDC_LED_STATUS).SetState(0);
    m_view.Lamp(IDC_LED_CROSS).SetState(0);
    m_view.Lamp(IDC_LED_DATA).SetState(0);
}

// ---- commands ----------------------------------------------------------------

void CBridgeDlgCore::OnStart()
{
    if (m_bStarting)
        return;
    if (m_engine.IsRunning()) {
        m_engine.Stop();
        EnterIdleState();
        return;
    }
    // The web view first: an address it cannot have keeps anything from being opened.
    const std::string webProblem =
        m_web.Listen(ReadRunSettings(m_registry, SettingsReader::StartCommand, RunSettingsPart::WebListenOnly));
    if (!webProblem.empty()) {
        ShowWarning(TEXT_WEB_NOT_SERVED, webProblem);
        return;
    }
    m_bStarting = true;
    const StartOutcome outcome = RunStartCommand(m_engine, *this, m_registry);
    m_bStarting = false;

    if (m_pendingEnd != PendingEnd::None) {
        // Asked to close while the start went on: whatever came of it, the window ends
        // now, as it would have then.
        const bool bOk = m_pendingEnd == PendingEnd::Ok;
        m_pendingEnd = PendingEnd::None;
        BeginEnd(bOk);
        m_view.EndWindow(bOk);
        return;
    }
    if (outcome == StartOutcome::Started)
        EnterRunningState();
}

bool CBridgeDlgCore::RunWhileWaiting(const std::function<void()>& work)
{
    m_view.RunWhileWaiting(work);
    return m_pendingEnd == PendingEnd::None;
}

void CBridgeDlgCore::OnSetTxPort()
{
    int nPort = ReadSettingInt(m_registry, kKeyComPortTolTx, kMainWindowDefaults.nComPortTolTx);
    if (m_view.RunSelectPortDlg(nPort) && nPort > 0) {
        m_registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComPortTolTx, nPort);
        m_view.SetControlText(IDC_TX_PORT, std::to_string(nPort));
    }
}

void CBridgeDlgCore::OnSettings()
{
    if (m_engine.IsRunning())
        return;
    // Nothing runs, so this only makes sure the transmitter channel is closed.
    m_engine.Stop();

    if (m_nComType == kComSerial) {
        int nPort = ReadSettingInt(m_registry, kKeyComPortDec, kSettingsDlgComPortDec);
        if (m_view.RunSelectPortDlg(nPort) && nPort > 0) {
            m_registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComPortDec, nPort);
            m_view.SetControlText(IDC_SOURCE, ChosenSerialSourceText(nPort));
        }
        return;
    }

    int nPort = ReadSettingInt(m_registry, kKeyIPPort, kMainWindowDefaults.nIPPort);
    std::string address = ReadSettingText(m_registry, kKeyIPAddress, kMainWindowDefaults.szIPAddress);
    std::string port = std::to_string(nPort);
    if (m_view.RunTcpIpDlg(address, port)) {
        nPort = ParseDecimal(port);
        m_registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyIPPort, nPort);
        m_registry.SetString(kRootMiscl, kSubKeyMiscl, kKeyIPAddress, address.c_str());
        m_view.SetControlText(IDC_SOURCE, TcpIpSourceText(address, nPort));
    }
}

void CBridgeDlgCore::OnSelchangeComType()
{
    const int nIndex = m_view.SelectedListEntry(IDC_COM_TYPE);
    m_nComType = nIndex;
    m_registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComType, nIndex);
    // Read again as the window first read them: what is stored already stays, and the
    // new link type's source gets the window's defaults.
    ShowSourceDescription(ReadRunSettings(m_registry, SettingsReader::MainWindow));
}

void CBridgeDlgCore::OnSelchangeProtocol()
{
    // The next start reads it from the settings.
    const int nIndex = m_view.SelectedListEntry(IDC_PROTOCOL);
    m_registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyProtocolType, nIndex);
}

// ---- messages from the reader thread -----------------------------------------

bool CBridgeDlgCore::OnPostedMessage(unsigned message)
{
    switch (message) {
    case WM_CROSS_RECEIVED: OnCrossReceived(); return true;
    case WM_STATUS_RECEIVED: OnStatusReceived(); return true;
    case WM_DATA_SENT: OnDataSent(); return true;
    case WM_CONNECTION_LOST: OnConnectionLost(); return true;
    case WM_TX_LINE_CHANGED: OnTxLineChanged(); return true;
    case WM_LINK_CHANGED: OnLinkChanged(); return true;
    default: return false;
    }
}

void CBridgeDlgCore::Flash(unsigned nLamp, unsigned nTimer)
{
    // Going dark first ends a flash still in progress, so the lamp is lit until
    // the flash time after the latest message.
    CLedCore& led = m_view.Lamp(nLamp);
    led.SetState(0);
    led.SetBlink(nTimer, kFlashMs, 0);
    led.SetState(1);
}

void CBridgeDlgCore::OnCrossReceived()
{
    // Said first, so that a message of this kind posted while the lamp is flashing
    // reaches the window rather than being held back.
    m_engine.MessageHandled(WM_CROSS_RECEIVED);
    Flash(IDC_LED_CROSS, kCrossTimer);
}

void CBridgeDlgCore::OnStatusReceived()
{
    m_engine.MessageHandled(WM_STATUS_RECEIVED);
    Flash(IDC_LED_STATUS, kStatusTimer);
    // Only the engine counts status marks as they come; the web page shows them so.
    m_web.SetStatusMarks(m_engine.RunStatusMarks());
}

void CBridgeDlgCore::OnDataSent()
{
    m_engine.MessageHandled(WM_DATA_SENT);
    // While the line takes nothing the lamp stays red: a flash would say records go out.
    if (m_view.Lamp(IDC_LED_DATA).GetState() != kDataLampFault)
        Flash(IDC_LED_DATA, kDataTimer);
}

void CBridgeDlgCore::OnTxLineChanged()
{
    // Marked handled before the state is read, so a change after the read brings
    // another message; the message itself may stand for several changes.
    m_engine.MessageHandled(WM_TX_LINE_CHANGED);
    // A stopped run's late message leaves the idle lamp alone; a run being started
    // shows the line when it enters the running state.
    if (!m_engine.IsRunning() || m_bStarting)
        return;
    ShowTxLine();
}

void CBridgeDlgCore::ShowTxLine()
{
    CLedCore& data = m_view.Lamp(IDC_LED_DATA);
    if (m_engine.Transmitter().LineFault()) {
        // Steady: no blink timer may take the red lamp back to grey.
        data.SetBlink(0, kFlashMs, 0);
        data.SetState(kDataLampFault);
    } else if (data.GetState() == kDataLampFault) {
        data.SetState(0);
    }
}

void CBridgeDlgCore::OnLinkChanged()
{
    // As OnTxLineChanged: handled first, then the state is read.
    m_engine.MessageHandled(WM_LINK_CHANGED);
    if (!m_engine.IsRunning() || m_bStarting)
        return;
    ShowLink();
}

void CBridgeDlgCore::ShowLink()
{
    // Grey while the bridge tries to get the decoder back, yellow while the decoder
    // says nothing; the caption stays "Connected": the run goes on.
    m_view.Lamp(IDC_LED_CONNECTION)
        .SetState(!m_engine.IsLinkUp()      ? 0
                  : m_engine.IsLinkSilent() ? kConnectionLampSilent
                                            : 1);
}

void CBridgeDlgCore::OnConnectionLost()
{
    // A reader that was stopped may have posted this just before it ended. While a
    // start is under way the engine is another thread's; the reader posts the loss
    // again every cycle until the run is stopped.
    if (!m_engine.IsRunning() || m_bStarting)
        return;
    m_engine.Stop();
    EnterIdleState();
    // Race control may have another program in front: the box alone could go unseen.
    m_view.RequestAttention();
    ShowWarning(kLostConnection, LinkLossDetail(m_engine.LastLinkLoss()));
}

void CBridgeDlgCore::ShowWarning(const char* text, const std::string& detail)
{
    // What the operator was told, in the journal beside what happened.
    if (!detail.empty() && m_engine.Journal() != nullptr)
        m_engine.Journal()->Error(std::string(text) + " " + detail);
    m_view.ShowWarning(text, detail);
}

// ---- ways out ----------------------------------------------------------------

bool CBridgeDlgCore::OnOK()
{
    return BeginEnd(true);
}

bool CBridgeDlgCore::OnCancel()
{
    return BeginEnd(false);
}

bool CBridgeDlgCore::BeginEnd(bool bOk)
{
    if (m_bStarting) {
        // The engine is in another thread's hands until the start is over; a connect
        // waiting for its decoder gives up within a fraction of a second.
        if (m_pendingEnd == PendingEnd::None)
            m_pendingEnd = bOk ? PendingEnd::Ok : PendingEnd::Cancel;
        m_engine.CancelStart();
        return false;
    }
    // From here on the process is to be gone within the deadline, whatever a driver does.
    if (m_pExitDeadline)
        m_pExitDeadline->Arm();
    m_engine.Stop();
    return true;
}

void CBridgeDlgCore::OnEndSession()
{
    // The system ends the process soon after this returns: the settings go first, so that
    // what the waiting records may take cannot cost them.
    m_registry.Save();
    // A start under way ends as it does for the close box.
    if (!m_bStarting)
        m_engine.Stop(kSessionEndSendMs);
    else if (m_pendingEnd == PendingEnd::None)
        BeginEnd(false);
}

void JournalSettingsLoadError(const CAppRegistry& registry, CRunJournal* journal)
{
    if (journal == nullptr)
        return;
    // The line names the file, the system's reason and what to do, as the box's second line.
    journal->Error(SettingsLoadDetail(registry.RegFile()));
}

bool CBridgeDlgCore::OnSysCommand(unsigned nID)
{
    switch (nID & 0xFFF0) {
    case IDM_ABOUTBOX: m_view.ShowAboutBox(); return true;
    case IDM_RECONNECT: ToggleReconnect(); return true;
    case IDM_RACELOG: m_view.ShowRaceLog(); return true;
    case IDM_MINLAP: ChangeMinLap(); return true;
    default: return false;
    }
}

void CBridgeDlgCore::ToggleReconnect()
{
    // The entry is greyed while a run goes on: the run keeps the setting it started with.
    if (m_engine.IsRunning() || m_bStarting)
        return;
    // The next start reads it from the settings and hands it to the engine.
    m_bReconnect = !m_bReconnect;
    m_registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyReconnect, m_bReconnect ? 1 : 0);
    m_view.CheckMenuEntry(IDM_RECONNECT, m_bReconnect);
}

void CBridgeDlgCore::ChangeMinLap()
{
    // Greyed while a run goes on, as "Reconnect by itself" is.
    if (m_engine.IsRunning() || m_bStarting)
        return;
    // Read without storing, and written only when the operator changes it: a file that
    // never had it keeps its bytes. A value no run can use shows as what a run makes
    // of it, off.
    const int current = ReadMinLapMs(m_registry);
    std::string seconds = MinLapSecondsText(MinLapMsInRange(current) ? current : kMinLapMsOff);
    int chosen = current;
    if (m_view.RunMinLapDlg(seconds) && ParseMinLapSeconds(seconds, chosen) && chosen != current)
        m_registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyMinLapMs, chosen);
}

CWaitingWorker::CWaitingWorker(std::function<void()> work, std::function<void()> done)
    : m_thread([this, work = std::move(work), done = std::move(done)] {
          try {
              work();
          } catch (...) {
              m_failure = std::current_exception();
          }
          done();
      })
{
}

std::exception_ptr CWaitingWorker::Join()
{
    m_thread.join();
    return m_failure;
}
