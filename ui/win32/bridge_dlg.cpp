#include "ui/win32/bridge_dlg.h"

#include "platform/utf16.h"
#include "ui/common/resource.h"
#include "ui/win32/dialogs.h"
#include "ui/win32/dpi.h"

#include <exception>

namespace {

HINSTANCE AppInstance()
{
    return GetModuleHandleA(nullptr);
}

// The application icon drawn for this size, not a larger one scaled down.
HICON LoadAppIcon(int nWidth, int nHeight)
{
    return static_cast<HICON>(
        LoadImageA(AppInstance(), MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON, nWidth, nHeight, LR_DEFAULTCOLOR));
}

BOOL CALLBACK PassOnSysColorChange(HWND hChild, LPARAM)
{
    SendMessageA(hChild, WM_SYSCOLORCHANGE, 0, 0);
    return TRUE;
}

// The commands of the window's controls and the behaviour's handler for each.
struct CommandEntry {
    UINT nId;
    UINT nCode;  ///< the notification that runs the handler; others are taken and dropped
    void (CBridgeDlgCore::*pHandler)();
};

constexpr CommandEntry kCommands[] = {
    {IDC_START, BN_CLICKED, &CBridgeDlgCore::OnStart},
    {IDC_SET_TX_PORT, BN_CLICKED, &CBridgeDlgCore::OnSetTxPort},
    {IDC_SETTINGS, BN_CLICKED, &CBridgeDlgCore::OnSettings},
    {IDC_COM_TYPE, CBN_SELCHANGE, &CBridgeDlgCore::OnSelchangeComType},
    {IDC_PROTOCOL, CBN_SELCHANGE, &CBridgeDlgCore::OnSelchangeProtocol},
};

bool IsUserInput(UINT message)
{
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST)
           || (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK);
}

}  // namespace

namespace {

HWND g_hMainWnd = nullptr;

// Ends a dialog or box open over the main window: its modal loop gives back.
BOOL CALLBACK CloseOwnedPopup(HWND hWnd, LPARAM lParam)
{
    if (hWnd != reinterpret_cast<HWND>(lParam) && IsWindowVisible(hWnd))
        PostMessageA(hWnd, WM_CLOSE, 0, 0);
    return TRUE;
}

}  // namespace

HWND AfxGetMainWnd()
{
    return g_hMainWnd;
}

namespace {

// Not the active window: that is none while another program is in front, and a box
// without an owner may then come up behind it and leave the main window usable. The
// last active pop-up is a dialog open over the main window, or the main window.
HWND MessageBoxOwner()
{
    return g_hMainWnd ? GetLastActivePopup(g_hMainWnd) : nullptr;
}

}  // namespace

int AfxMessageBox(const char* text, UINT nType)
{
    return MessageBoxA(MessageBoxOwner(), text, TEXT_APP_TITLE, nType);
}

int AfxMessageBox(const char* text, UINT nType, const std::string& detail)
{
    if (detail.empty())
        return AfxMessageBox(text, nType);
    // The system's text in the program's code page; the second line names paths in UTF-8
    // and a port's reason in the code page (either is read).
    const std::wstring second = plat::Utf16OfUtf8OrAnsi(detail);
    const std::wstring shown = plat::Utf16OfAnsi(text) + L"\n" + second;
    const std::wstring title = plat::Utf16OfAnsi(TEXT_APP_TITLE);
    return MessageBoxW(MessageBoxOwner(), shown.c_str(), title.c_str(), nType);
}

CBridgeDlg::CBridgeDlg(CAppRegistry& registry, CRunJournal* journal)
    : m_core(m_engine, registry, *this), m_raceLog(m_core.RaceLog(), m_engine, journal)
{
    m_core.SetJournal(journal);
}

CBridgeDlg::~CBridgeDlg()
{
    m_engine.Stop();
    FreeIcons();
}

void CBridgeDlg::LoadIcons()
{
    // The title bar shows the small icon and Alt+Tab the large one, each at the size of
    // the window's screen. Icons of an earlier size go once the window has the new ones.
    HICON hOld[] = {m_hIcon, m_hSmallIcon};
    m_hIcon = LoadAppIcon(SystemMetricForWindow(m_hWnd, SM_CXICON), SystemMetricForWindow(m_hWnd, SM_CYICON));
    m_hSmallIcon = LoadAppIcon(SystemMetricForWindow(m_hWnd, SM_CXSMICON), SystemMetricForWindow(m_hWnd, SM_CYSMICON));
    SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
    for (HICON hIcon : hOld)
        if (hIcon)
            DestroyIcon(hIcon);
}

void CBridgeDlg::FreeIcons()
{
    for (HICON* pIcon : {&m_hIcon, &m_hSmallIcon}) {
        if (*pIcon)
            DestroyIcon(*pIcon);
        *pIcon = nullptr;
    }
}

INT_PTR CBridgeDlg::DoModal()
{
    // A modeless window with a loop of our own, so Escape can be kept from the dialog
    // manager; the small dialogs and the message boxes run the system's modal loops.
    HWND hWnd = CreateDialogParamA(AppInstance(), MAKEINTRESOURCEA(IDD_BRIDGE_DIALOG), nullptr,
                                   ObjectDlgProc<CBridgeDlg>, reinterpret_cast<LPARAM>(this));
    if (!hWnd) {
        // Without a word the program would end as soon as it started.
        TellDialogNotMade(nullptr, TEXT_APP_TITLE);
        return -1;
    }
    MSG msg;
    while (!m_bEnded) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) {
            // WM_QUIT, posted by someone: leave as the close box would.
            if (!m_bEnded)
                OnCancel();
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got == -1)
            break;
        if (!PreTranslateMessage(msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    if (m_hWnd)
        DestroyWindow(m_hWnd);
    return m_nResult;
}

bool CBridgeDlg::PreTranslateMessage(MSG& msg)
{
    // The race log's keys are its own: Escape there hides it, as its Close button does.
    if (m_raceLog.GetSafeHwnd() && (msg.hwnd == m_raceLog.GetSafeHwnd() || IsChild(m_raceLog.GetSafeHwnd(), msg.hwnd)))
        return m_raceLog.PreTranslateMessage(msg);
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE)
        return true;
    return m_hWnd && IsDialogMessageA(m_hWnd, &msg);
}

void CBridgeDlg::EndDialog(INT_PTR nResult)
{
    m_nResult = nResult;
    m_bEnded = true;
    // Wakes the loop, which may be waiting for a message.
    ::PostMessageA(m_hWnd, WM_NULL, 0, 0);
}

INT_PTR CBridgeDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    INT_PTR result = 0;
    if (CLedButton::ReflectToLamp(message, wParam, lParam, result))
        return result;

    switch (message) {
    case WM_INITDIALOG: OnInitDialog(); return TRUE;
    case WM_NCDESTROY:
        // Boxes shown after this window has gone have no owner rather than a dead one.
        if (g_hMainWnd == m_hWnd)
            g_hMainWnd = nullptr;
        return FALSE;
    case WM_ENDSESSION:
        // A cancelled end (FALSE) leaves everything as it was.
        if (wParam)
            OnEndSession();
        SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, 0);
        return TRUE;
    case WM_COMMAND: return OnCommand(LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
    case WM_SYSCOMMAND:
        // Anything but "About" gets the default processing.
        if (m_core.OnSysCommand(static_cast<unsigned>(wParam))) {
            SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        return FALSE;
    case WM_SYSCOLORCHANGE:
        // Only top-level windows hear of a new colour scheme (high contrast, say); the
        // lamps and the other controls take their colours when told.
        EnumChildWindows(m_hWnd, PassOnSysColorChange, 0);
        return FALSE;
    case WM_DPICHANGED:
        // The dialog manager lays the window out again for the new screen; the icons
        // are drawn for its size.
        LoadIcons();
        return FALSE;
    case WM_PAINT: return OnPaint() ? TRUE : FALSE;
    case WM_QUERYDRAGICON: return reinterpret_cast<INT_PTR>(m_hIcon);
    case WM_CROSS_RECEIVED:
    case WM_STATUS_RECEIVED:
    case WM_DATA_SENT:
    case WM_CONNECTION_LOST:
    case WM_TX_LINE_CHANGED:
    case WM_LINK_CHANGED:
        m_core.OnPostedMessage(message);
        SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, 0);
        return TRUE;
    default: return FALSE;
    }
}

bool CBridgeDlg::OnCommand(UINT nId, UINT nCode)
{
    if (nId == IDOK) {
        OnOK();
        return true;
    }
    if (nId == IDCANCEL) {
        OnCancel();
        return true;
    }
    for (const CommandEntry& entry : kCommands) {
        if (entry.nId != nId)
            continue;
        if (entry.nCode == nCode)
            (m_core.*entry.pHandler)();
        return true;
    }
    return false;
}

void CBridgeDlg::OnInitDialog()
{
    if (!g_hMainWnd)
        g_hMainWnd = m_hWnd;
    m_ledCross.SubclassDlgItem(IDC_LED_CROSS, m_hWnd);
    m_ledData.SubclassDlgItem(IDC_LED_DATA, m_hWnd);
    m_ledStatus.SubclassDlgItem(IDC_LED_STATUS, m_hWnd);
    m_ledConnection.SubclassDlgItem(IDC_LED_CONNECTION, m_hWnd);

    // "Reconnect by itself" and "Minimum lap..." in the window menu after a separator,
    // then "About" after another, and the race log beside it at the end.
    char aboutText[256] = {};
    HMENU hSysMenu = GetSystemMenu(m_hWnd, FALSE);
    if (hSysMenu) {
        AppendMenuA(hSysMenu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(hSysMenu, MF_STRING, IDM_RECONNECT, TEXT_RECONNECT);
        AppendMenuA(hSysMenu, MF_STRING, IDM_MINLAP, TEXT_MINLAP);
    }
    if (hSysMenu && LoadStringA(AppInstance(), IDS_ABOUTBOX, aboutText, sizeof aboutText) > 0) {
        AppendMenuA(hSysMenu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(hSysMenu, MF_STRING, IDM_ABOUTBOX, aboutText);
    }
    if (hSysMenu)
        AppendMenuA(hSysMenu, MF_STRING, IDM_RACELOG, TEXT_RACELOG);

    LoadIcons();

    m_core.OnInitDialog();
}

void CBridgeDlg::OnOK()
{
    if (m_core.OnOK())
        EndDialog(IDOK);
}

void CBridgeDlg::OnCancel()
{
    if (m_core.OnCancel())
        EndDialog(IDCANCEL);
}

void CBridgeDlg::EndWindow(bool bOk)
{
    EndDialog(bOk ? IDOK : IDCANCEL);
}

void CBridgeDlg::OnEndSession()
{
    if (m_bEnded)
        return;
    // Everything EXIT does, and the settings written now: no destructor runs after this.
    m_core.OnEndSession();
    EndDialog(IDCANCEL);
    // Where the process is not ended after all, the dialogs and boxes open over the
    // window end too, so that the window's loop comes back and ends.
    EnumThreadWindows(GetCurrentThreadId(), CloseOwnedPopup, reinterpret_cast<LPARAM>(m_hWnd));
}

bool CBridgeDlg::OnPaint()
{
    if (!IsIconic(m_hWnd))
        return false;
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(m_hWnd, &ps);
    SendMessageA(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
    RECT rect;
    GetClientRect(m_hWnd, &rect);
    const int x = (rect.right - rect.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (rect.bottom - rect.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(hdc, x, y, m_hIcon);
    EndPaint(m_hWnd, &ps);
    return true;
}

// ---- the controls, as the window's behaviour uses them -----------------------

void CBridgeDlg::SetControlText(unsigned nId, const std::string& text)
{
    SetDlgItemTextA(m_hWnd, static_cast<int>(nId), text.c_str());
    // An owner-drawn lamp shows a new caption only when drawn again.
    if (nId == IDC_LED_CONNECTION)
        InvalidateRect(GetDlgItem(m_hWnd, static_cast<int>(nId)), nullptr, TRUE);
}

void CBridgeDlg::EnableControl(unsigned nId, bool bEnable)
{
    EnableWindow(GetDlgItem(m_hWnd, static_cast<int>(nId)), bEnable ? TRUE : FALSE);
}

void CBridgeDlg::AddListEntry(unsigned nId, const std::string& text)
{
    SendDlgItemMessageA(m_hWnd, static_cast<int>(nId), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void CBridgeDlg::SelectListEntry(unsigned nId, int nIndex)
{
    SendDlgItemMessageA(m_hWnd, static_cast<int>(nId), CB_SETCURSEL, static_cast<WPARAM>(nIndex), 0);
}

int CBridgeDlg::SelectedListEntry(unsigned nId)
{
    return static_cast<int>(SendDlgItemMessageA(m_hWnd, static_cast<int>(nId), CB_GETCURSEL, 0, 0));
}

CLedCore& CBridgeDlg::Lamp(unsigned nId)
{
    return LampById({m_ledConnection, m_ledStatus, m_ledData, m_ledCross}, nId);
}

void CBridgeDlg::ShowWarning(const char* text, const std::string& detail)
{
    AfxMessageBox(text, MB_OK | MB_ICONWARNING, detail);
}

void CBridgeDlg::RequestAttention()
{
    // The foreground window is another program's while the bridge is not in front.
    HWND hForeground = GetForegroundWindow();
    if (hForeground && GetAncestor(hForeground, GA_ROOTOWNER) == m_hWnd)
        return;
    // The caption and the task-bar button flash until the window comes to the front.
    FLASHWINFO flash{sizeof flash, m_hWnd, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
    FlashWindowEx(&flash);
}

bool CBridgeDlg::RunSelectPortDlg(int& nPort)
{
    return ::RunSelectPortDlg(m_hWnd, nPort);
}

bool CBridgeDlg::RunTcpIpDlg(std::string& address, std::string& port)
{
    return ::RunTcpIpDlg(m_hWnd, address, port);
}

void CBridgeDlg::ShowAboutBox()
{
    RunAboutDlg(m_hWnd);
}

void CBridgeDlg::ShowRaceLog()
{
    m_raceLog.Show(m_hWnd);
}

bool CBridgeDlg::RunMinLapDlg(std::string& seconds)
{
    return ::RunMinLapDlg(m_hWnd, seconds);
}

void CBridgeDlg::CheckMenuEntry(unsigned nId, bool bChecked)
{
    if (HMENU hSysMenu = GetSystemMenu(m_hWnd, FALSE))
        CheckMenuItem(hSysMenu, nId, MF_BYCOMMAND | (bChecked ? MF_CHECKED : MF_UNCHECKED));
}

void CBridgeDlg::EnableMenuEntry(unsigned nId, bool bEnable)
{
    if (HMENU hSysMenu = GetSystemMenu(m_hWnd, FALSE))
        EnableMenuItem(hSysMenu, nId, MF_BYCOMMAND | (bEnable ? MF_ENABLED : MF_GRAYED));
}

void CBridgeDlg::RunWhileWaiting(const std::function<void()>& work)
{
    // A disabled window drops clicks and keys (its children's too) and keeps painting and
    // answering sent messages; its controls keep their look. The focus goes with it and
    // is given back after.
    HWND hFocus = GetFocus();
    EnableWindow(m_hWnd, FALSE);

    HANDLE hDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CWaitingWorker worker(work, [hDone] {
        if (hDone)
            SetEvent(hDone);
    });

    // The thread's messages go on being dispatched, as in the window's own loop, until
    // the work is done. A WM_QUIT is kept for the window's loop.
    bool bQuit = false;
    WPARAM quitCode = 0;
    while (hDone && MsgWaitForMultipleObjects(1, &hDone, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                bQuit = true;
                quitCode = msg.wParam;
                continue;
            }
            // Keys reach a window without the focus too, and the dialog manager would
            // turn Enter into "EXIT": input of any kind is dropped here as well.
            if (IsUserInput(msg.message))
                continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    const std::exception_ptr failure = worker.Join();
    if (hDone)
        CloseHandle(hDone);

    EnableWindow(m_hWnd, TRUE);
    if (hFocus && IsWindow(hFocus))
        SetFocus(hFocus);
    if (bQuit)
        PostQuitMessage(static_cast<int>(quitCode));
    if (failure)
        std::rethrow_exception(failure);
}
