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

#include "core/bridge_engine.h"
#include "core/start_command.h"
#include "settings/app_registry.h"
#include "ui/common/led_core.h"
#include "ui/common/race_log.h"

#include <cstdint>
#include <string>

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

    /// A modal box with the warning icon and an OK button: `text`, the system's own, as
    /// its first line, and under it `detail` (the device or file, the system's reason,
    /// what to do); an empty detail gives the one-line box.
    virtual void ShowWarning(const char* text, const std::string& detail) = 0;
    void ShowWarning(const char* text) { ShowWarning(text, std::string()); }
    /// "Select Port", opened on nPort. True after OK; nPort is then the chosen port,
    /// unchanged when no entry was selected.
    virtual bool RunSelectPortDlg(int& nPort) = 0;
    /// "TCP/IP Settings", opened on these texts. True after OK, with the texts as left.
    virtual bool RunTcpIpDlg(std::string& address, std::string& port) = 0;
    /// The About box, modal.
    virtual void ShowAboutBox() = 0;
    /// The race log window, modeless: opened, or brought to the front when it is open.
    virtual void ShowRaceLog() = 0;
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
    CRunJournal* Journal() const { return m_engine.Journal(); }

    /// Fills the lists, reads the settings and shows them, gives the lamps their icons.
    void OnInitDialog();

    /// The Start/Stop button.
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

    /// "EXIT", Enter, the close box, Alt+F4: stops the engine. The window then ends.
    void OnOK();
    void OnCancel();

    /// A window-menu command; true when it was IDM_ABOUTBOX (the About box was shown) or
    /// IDM_RACELOG (the race log).
    bool OnSysCommand(unsigned nID);

    // IStartCommandUi
    plat::NotifyHandle NotifyTarget() override { return m_view.NotifyTarget(); }
    void ShowWarning(const char* text) override { ShowWarning(text, std::string()); }
    /// Shows the box, and writes its second line to the journal as an error line.
    void ShowWarning(const char* text, const std::string& detail) override;

private:
    void ShowSourceDescription();
    void EnterRunningState();
    void EnterIdleState();
    void EnableSetupControls(bool bEnable);
    /// The connection lamp lit or dark with its caption; the other lamps dark.
    void ShowLamps(bool bConnected);
    void Flash(unsigned nLamp, unsigned nTimer);
    int ReadInt(const char* key, int defaultValue);
    std::string ReadAddress();

    CBridgeEngine& m_engine;
    CAppRegistry& m_registry;
    IBridgeDlgView& m_view;
    CRaceLogModel m_raceLog;
};

/// The settings file's load error as a line of the journal, naming the file; nothing
/// without a journal.
void JournalSettingsLoadError(const CAppRegistry& registry, CRunJournal* journal);

/// The data lamp's third state: the red lamp, steady while the transmitter line refuses
/// writes or has gone.
inline constexpr unsigned kDataLampFault = 2;
