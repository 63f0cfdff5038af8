#pragma once
// The main window on Windows, from the template IDD_BRIDGE_DIALOG. What the window does
// is CBridgeDlgCore's; this class runs the template as a modal dialog, attaches the
// lamps, adds "About" to the window menu, and hands the core the controls, the dialogs,
// the message boxes and the engine's posted messages.
//
// Threading: everything here runs on the user-interface thread; the engine's reader
// thread only posts window messages to it.

#include "core/run/bridge_engine.h"
#include "platform/windows_api.h"
#include "settings/app_registry.h"
#include "ui/common/bridge_dlg_core.h"
#include "ui/win32/dialog_proc.h"
#include "ui/win32/led_button.h"
#include "ui/win32/race_log_dlg.h"

class CBridgeDlg : private IBridgeDlgView {
public:
    /// Builds the engine; the window is made by DoModal. The settings come from
    /// `registry` (the application passes theRegistry), and each run is written to
    /// `journal` when one is given (it outlives the window).
    explicit CBridgeDlg(CAppRegistry& registry, CRunJournal* journal = nullptr);
    /// Stops the engine if it still runs, so no reader thread outlives the window.
    ~CBridgeDlg() override;
    CBridgeDlg(const CBridgeDlg&) = delete;
    CBridgeDlg& operator=(const CBridgeDlg&) = delete;

    /// Runs the window until "EXIT" or the close box ends it: IDOK or IDCANCEL
    /// (-1 when the window cannot be made).
    INT_PTR DoModal();

    HWND GetSafeHwnd() const { return m_hWnd; }
    /// The race log window; null before it is first opened.
    HWND RaceLogHwnd() const { return m_raceLog.GetSafeHwnd(); }
    const CBridgeEngine& Engine() const { return m_engine; }
    /// What the window's end arms (the application's); none by default.
    void SetExitDeadline(CExitDeadline* pDeadline) { m_core.SetExitDeadline(pDeadline); }
    /// After the window has ended: true when no thread the engine gave up on is still
    /// inside it (waiting up to `waitMs`), so the window may be destroyed.
    bool ReleaseAbandonedThreads(unsigned waitMs) { return m_engine.ReleaseAbandonedThreads(waitMs); }

private:
    template <class T>
    friend INT_PTR CALLBACK ObjectDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    /// Escape never ends the window; everything else goes to the dialog manager.
    bool PreTranslateMessage(MSG& msg);

    /// A control's command; false for one the window does not know.
    bool OnCommand(UINT nId, UINT nCode);
    void OnInitDialog();
    void OnOK();
    void OnCancel();
    /// WM_ENDSESSION: the system ends the process as soon as this returns.
    void OnEndSession();
    bool OnPaint();
    void EndDialog(INT_PTR nResult);
    /// Loads the application icon at the sizes of the window's screen and gives them to
    /// the window.
    void LoadIcons();
    void FreeIcons();

    // IBridgeDlgView
    void SetControlText(unsigned nId, const std::string& text) override;
    void EnableControl(unsigned nId, bool bEnable) override;
    void AddListEntry(unsigned nId, const std::string& text) override;
    void SelectListEntry(unsigned nId, int nIndex) override;
    int SelectedListEntry(unsigned nId) override;
    CLedCore& Lamp(unsigned nId) override;
    plat::NotifyHandle NotifyTarget() override { return m_hWnd; }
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

    HWND m_hWnd = nullptr;
    bool m_bEnded = false;
    INT_PTR m_nResult = IDCANCEL;

    CLedButton m_ledCross;
    CLedButton m_ledData;
    CLedButton m_ledStatus;
    CLedButton m_ledConnection;
    HICON m_hIcon = nullptr;  ///< the large icon (Alt+Tab, the minimized window)
    HICON m_hSmallIcon = nullptr;  ///< the title bar's
    CBridgeEngine m_engine;
    CBridgeDlgCore m_core;
    /// Made at its first opening, owned by this window.
    CRaceLogDlg m_raceLog;
};

/// A modal message box titled with the application's name, owned by the main window's
/// last active pop-up (the main window itself, or a dialog open over it) and modal to
/// it; before the main window exists, by none.
int AfxMessageBox(const char* text, UINT nType = MB_OK);
/// The same with a second line under `text` (UTF-8: it may name a file or device of any
/// name): the device or file, the system's reason and what to do. An empty detail gives
/// the one-line box.
int AfxMessageBox(const char* text, UINT nType, const std::string& detail);

/// The application's main window, which message boxes belong to; null while none.
HWND AfxGetMainWnd();
