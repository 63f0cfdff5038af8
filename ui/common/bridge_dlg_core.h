#pragma once
// What the main window does, written once for every window: its two states, the start
// command, stopping on every way out, the lamp flashes the reader's messages cause,
// "Lost Connection!" once, the settings it reads and writes, the texts it shows and what
// the port and TCP/IP dialogs' answers change. A window gives it its controls through
// IBridgeDlgView and calls the handlers from its own events; it keeps its look, its
// dialogs, its message boxes and how messages reach it.
//
// Threading: everything here runs on the user-interface thread; the engine's reader
// thread only posts to the window's notify target.

#include "core/run/bridge_engine.h"
#include "core/run/run_settings.h"
#include "core/run/start_command.h"
#include "settings/app_registry.h"
#include "ui/common/led_core.h"
#include "ui/common/race_log.h"
#include "web/web_view.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <thread>

class CExitDeadline;

/// The main window's controls and boxes, as the behaviour uses them. Controls are named
/// by their resource numbers (ui/common/resource.h); texts are in the local 8-bit code.
class IBridgeDlgView {
public:
    virtual ~IBridgeDlgView() = default;

    virtual void SetControlText(unsigned nId, const std::string& text) = 0;
    virtual void EnableControl(unsigned nId, bool bEnable) = 0;
    /// Adds an entry to a drop-down list, where that list puts it (IDC_COM_TYPE sorts).
    virtual void AddListEntry(unsigned nId, const std::string& text) = 0;
    /// Selects entry nIndex of a drop-down list; an index with no entry selects none.
    virtual void SelectListEntry(unsigned nId, int nIndex) = 0;
    /// The selected entry of a drop-down list, -1 for none.
    virtual int SelectedListEntry(unsigned nId) = 0;
    /// The lamp with this control number.
    virtual CLedCore& Lamp(unsigned nId) = 0;
    /// Where the engine's reader thread posts its messages for this window.
    virtual plat::NotifyHandle NotifyTarget() = 0;

    /// A modal box with the warning icon and an OK button, owned by the main window (or
    /// the dialog open over it) and modal to it, also when another program is in front:
    /// `text`, the system's own, as its first line, and under it `detail` (the device or
    /// file, the system's reason, what to do); an empty detail gives the one-line box.
    virtual void ShowWarning(const char* text, const std::string& detail) = 0;
    void ShowWarning(const char* text) { ShowWarning(text, std::string()); }
    /// Asks the desktop to draw the user's eye to the main window (the task bar button
    /// flashes) when it is not the active window, until it is brought to the front.
    virtual void RequestAttention() = 0;
    /// "Select Port", opened on nPort. True after OK; nPort is then the chosen port,
    /// unchanged when no entry was selected.
    virtual bool RunSelectPortDlg(int& nPort) = 0;
    /// "TCP/IP Settings", opened on these texts. True after OK, with the texts as left.
    virtual bool RunTcpIpDlg(std::string& address, std::string& port) = 0;
    /// The About box, modal.
    virtual void ShowAboutBox() = 0;
    /// The race log window, modeless: opened, or brought to the front when it is open.
    virtual void ShowRaceLog() = 0;
    /// The minimum lap's dialog, opened on `seconds` (MinLapSecondsText). True after an
    /// OK, with `seconds` as entered, which ParseMinLapSeconds takes: the dialog keeps
    /// itself open, with TEXT_MINLAP_REFUSED in a box, for any other text.
    virtual bool RunMinLapDlg(std::string& seconds) = 0;

    /// Checks or clears an entry of the menu that holds "About" (IDM_RECONNECT).
    virtual void CheckMenuEntry(unsigned nId, bool bChecked) = 0;
    /// Enables or greys an entry of that menu.
    virtual void EnableMenuEntry(unsigned nId, bool bEnable) = 0;
    /// Runs `work` to its end on another thread while this window keeps painting and
    /// answering the system and takes no input (clicks and keys meanwhile are dropped,
    /// not kept for later). A request to close meanwhile reaches the behaviour's OnOK or
    /// OnCancel as usual.
    virtual void RunWhileWaiting(const std::function<void()>& work) = 0;
    /// Ends the window as its "EXIT" (bOk) or its close box would have, for an end that
    /// had to wait until a Start was over.
    virtual void EndWindow(bool bOk) = 0;
};

/// The main window's four lamps, as a window holds them.
struct BridgeLamps {
    CLedCore& connection;
    CLedCore& status;
    CLedCore& data;
    CLedCore& cross;
};

/// The lamp with this control number (IDC_LED_...): what a window's IBridgeDlgView::Lamp
/// answers.
CLedCore& LampById(const BridgeLamps& lamps, unsigned nId);

/// The thread a window's RunWhileWaiting runs its work on. What the work throws is kept
/// for the window's thread, where the failure belongs; `done` is called on the work's
/// thread once the work has ended, thrown or not, for the window to end its wait.
class CWaitingWorker {
public:
    CWaitingWorker(std::function<void()> work, std::function<void()> done);
    CWaitingWorker(const CWaitingWorker&) = delete;
    CWaitingWorker& operator=(const CWaitingWorker&) = delete;

    /// Waits for the thread to end; what the work threw, null when nothing, to be thrown
    /// again once the window has left its wait.
    std::exception_ptr Join();

private:
    std::exception_ptr m_failure;  // before the thread, which may set it at once
    std::thread m_thread;
};

class CBridgeDlgCore : public IStartCommandUi {
public:
    /// The engine, settings and controls all outlive this object.
    CBridgeDlgCore(CBridgeEngine& engine, CAppRegistry& registry, IBridgeDlgView& view);
    /// Leaves the journal's listeners.
    ~CBridgeDlgCore() override;

    /// The journal the engine writes each run to (null: none); the race log listens to it
    /// from here on, so it knows the run even when its window opens late. While idle.
    void SetJournal(CRunJournal* journal);
    /// The race log's model and the journal it listens to, for the race log window.
    const CRaceLogModel& RaceLog() const { return m_raceLog; }
    /// The web view of the runs, served from Start on where WebListen says.
    const CWebView& WebView() const { return m_web; }
    CRunJournal* Journal() const { return m_engine.Journal(); }

    /// Fills the lists, reads the settings and shows them, gives the lamps their icons.
    void OnInitDialog();

    /// The Start/Stop button. Start serves the web view first where WebListen says (and
    /// stops serving it when that is empty); an address it cannot have is a box, and the
    /// run is not started.
    void OnStart();
    /// "Set TolTX Port".
    void OnSetTxPort();
    /// "Settings": the data source's port or address.
    void OnSettings();
    void OnSelchangeComType();
    void OnSelchangeProtocol();

    /// One message posted by the reader thread; false for a message that is not one of them.
    bool OnPostedMessage(unsigned message);
    void OnCrossReceived();
    void OnStatusReceived();
    void OnDataSent();
    void OnConnectionLost();
    void OnTxLineChanged();

    void OnLinkChanged();

    /// "EXIT", Enter, the close box, Alt+F4: arms the exit deadline, if one is set, and
    /// stops the engine; true when the window is then to end. False while Start waits for
    /// a port or a decoder: the wait is cut short, and once the start is over the engine
    /// is stopped and the window ended through IBridgeDlgView::EndWindow.
    bool OnOK();
    bool OnCancel();
    /// The session ends (shutdown, restart, logout, a signal to end): as EXIT, and the
    /// settings are written now, since the system ends the process right after; the
    /// records still waiting for the display get a second to go out before the run
    /// stops. The window then ends as after EXIT. While Start waits, the wait is cut
    /// short and the engine stopped once the start is over, as for OnCancel.
    void OnEndSession();
    /// What the window's end arms; none by default (tests, a window inside a test).
    void SetExitDeadline(CExitDeadline* pDeadline) { m_pExitDeadline = pDeadline; }

    /// A window-menu command; true when it was one of the window's own (IDM_ABOUTBOX,
    /// IDM_RECONNECT, IDM_RACELOG, IDM_MINLAP) and was carried out.
    bool OnSysCommand(unsigned nID);

    // IStartCommandUi
    plat::NotifyHandle NotifyTarget() override { return m_view.NotifyTarget(); }
    void ShowWarning(const char* text) override { ShowWarning(text, std::string()); }
    /// Shows the box, and writes its second line to the journal as an error line.
    void ShowWarning(const char* text, const std::string& detail) override;
    bool RunWhileWaiting(const std::function<void()>& work) override;

private:
    void ShowSourceDescription(const RunSettings& settings);
    void EnterRunningState();
    void EnterIdleState();
    void EnableSetupControls(bool bEnable);
    /// The connection lamp lit or dark with its caption; the other lamps dark.
    void ShowLamps(bool bConnected);
    /// The connection lamp as the engine's link is: lit while it is up.
    void ShowLink();
    /// The data lamp red, steady, while the transmitter line refuses writes or has gone.
    void ShowTxLine();
    void Flash(unsigned nLamp, unsigned nTimer);
    /// OnOK and OnCancel.
    bool BeginEnd(bool bOk);
    void ToggleReconnect();
    /// The minimum lap's dialog; what it is given goes to MinLapMs when it changed.
    void ChangeMinLap();

    CBridgeEngine& m_engine;
    CAppRegistry& m_registry;
    IBridgeDlgView& m_view;
    CExitDeadline* m_pExitDeadline = nullptr;

    /// The link type as the list shows it: which dialog "Settings" opens and how the
    /// source is described.
    int m_nComType = kComSerial;
    /// "Reconnect by itself" as the menu shows it. The start command reads the setting
    /// for each run; the window keeps its tick.
    bool m_bReconnect = false;
    /// The start command runs: the engine is being started on another thread.
    bool m_bStarting = false;
    /// An end asked for while starting, carried out when the start is over.
    enum class PendingEnd { None, Ok, Cancel } m_pendingEnd = PendingEnd::None;
    CRaceLogModel m_raceLog;
    /// Serves on after Stop, so that the pages show how the run ended until the next Start.
    CWebView m_web;
};

/// What the settings file's message at start said (a load error, a damaged file, one not
/// as the bridge writes it) as a line of the journal, naming the file; nothing without a
/// journal.
void JournalSettingsLoadError(const CAppRegistry& registry, CRunJournal* journal);

/// The data lamp's third state: the red lamp, steady while the transmitter line refuses
/// writes or has gone.
inline constexpr unsigned kDataLampFault = 2;
/// The connection lamp's third state: the yellow lamp, steady while the link is up but
/// the decoder has sent nothing for longer than the run allows.
inline constexpr unsigned kConnectionLampSilent = 2;
