#include "ui/win32/race_log_dlg.h"

#include "platform/utf16.h"
#include "ui/common/resource.h"
#include "ui/common/window_place.h"
#include "ui/win32/bridge_dlg.h"
#include "ui/win32/dialog_proc.h"
#include "ui/win32/dialogs.h"

#include <commctrl.h>
#include <shellapi.h>

#include <chrono>
#include <string>

namespace {

constexpr UINT_PTR kRefreshTimer = 1;
/// The window's one-line texts, which end in an ellipsis where they do not fit.
constexpr int kElidedLines[] = {IDC_RACELOG_COUNTERS, IDC_RACELOG_LINK, IDC_RACELOG_LINE, IDC_RACELOG_JOURNAL};

HINSTANCE Instance()
{
    return GetModuleHandleA(nullptr);
}

/// The system's text for a Win32 error code, in the program's code page, without its
/// line end; empty for none.
std::string SystemText(DWORD error)
{
    if (error == 0)
        return {};
    char* text = nullptr;
    if (FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr)
        == 0)
        return "error " + std::to_string(error);
    std::string result = text;
    LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    return result;
}

}  // namespace

CRaceLogDlg::CRaceLogDlg(const CRaceLogModel& model, const CBridgeEngine& engine, CRunJournal* journal)
    : m_model(model), m_engine(engine), m_pJournal(journal)
{
}

CRaceLogDlg::~CRaceLogDlg()
{
    if (m_hWnd)
        DestroyWindow(m_hWnd);
}

bool CRaceLogDlg::Show(HWND hOwner)
{
    if (!m_hWnd) {
        CreateDialogParamA(Instance(), MAKEINTRESOURCEA(IDD_RACELOG), hOwner, ObjectDlgProc<CRaceLogDlg>,
                           reinterpret_cast<LPARAM>(this));
        if (!m_hWnd) {
            TellDialogNotMade(hOwner, TEXT_RACELOG_CAPTION);
            return false;
        }
        PlaceBesideOwner(hOwner);
    }
    Refresh();
    ShowWindow(m_hWnd, IsIconic(m_hWnd) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(m_hWnd);
    return true;
}

// Beside the main window on its monitor, not over it, the first time it opens; after that
// where the operator put it.
void CRaceLogDlg::PlaceBesideOwner(HWND hOwner)
{
    RECT main{};
    RECT own{};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetWindowRect(hOwner, &main) || !GetWindowRect(m_hWnd, &own)
        || !GetMonitorInfoA(MonitorFromWindow(hOwner, MONITOR_DEFAULTTONEAREST), &monitor))
        return;
    const RECT& work = monitor.rcWork;
    const ScreenRect placed =
        PlaceBeside({main.left, main.top, main.right - main.left, main.bottom - main.top}, own.right - own.left,
                    own.bottom - own.top, {work.left, work.top, work.right - work.left, work.bottom - work.top});
    SetWindowPos(m_hWnd, nullptr, placed.x, placed.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CRaceLogDlg::PreTranslateMessage(MSG& msg)
{
    return m_hWnd && IsWindowVisible(m_hWnd) && IsDialogMessageA(m_hWnd, &msg);
}

INT_PTR CRaceLogDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: OnInitDialog(); return TRUE;
    case WM_SIZE: Layout(); return FALSE;
    case WM_GETMINMAXINFO: {
        // Room for the buttons and a few rows at least.
        auto* pInfo = reinterpret_cast<MINMAXINFO*>(lParam);
        RECT rect{0, 0, 200, 150};
        if (m_hWnd)
            MapDialogRect(m_hWnd, &rect);
        pInfo->ptMinTrackSize.x = rect.right;
        pInfo->ptMinTrackSize.y = rect.bottom;
        return TRUE;
    }
    case WM_TIMER:
        if (wParam == kRefreshTimer)
            Refresh();
        return TRUE;
    case WM_NOTIFY: {
        auto* pHeader = reinterpret_cast<NMHDR*>(lParam);
        if (pHeader->idFrom == IDC_RACELOG_LIST
            && (pHeader->code == LVN_GETDISPINFOA || pHeader->code == LVN_GETDISPINFOW)) {
            OnGetDispInfo(pHeader);
            return TRUE;
        }
        if (pHeader->code == TTN_GETDISPINFOW) {
            OnToolTipText(pHeader);
            return TRUE;
        }
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) {
            // Closing only hides it: the list and its place are there at the next opening.
            ShowWindow(m_hWnd, SW_HIDE);
            return TRUE;
        }
        if (LOWORD(wParam) == IDC_RACELOG_OPEN_FOLDER && HIWORD(wParam) == BN_CLICKED) {
            OnOpenJournalFolder();
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE: ShowWindow(m_hWnd, SW_HIDE); return TRUE;
    default: return FALSE;
    }
}

void CRaceLogDlg::OnInitDialog()
{
    HWND hList = GetDlgItem(m_hWnd, IDC_RACELOG_LIST);
    ListView_SetExtendedListViewStyle(hList, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    // Column widths in dialog units, so they grow with the screen's scale.
    const int widths[kRaceColumnCount] = {55, 50, 45, 105, 50};
    for (int column = 0; column < kRaceColumnCount; ++column) {
        RECT rect{0, 0, widths[column], 0};
        MapDialogRect(m_hWnd, &rect);
        LVCOLUMNA col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        col.fmt = column >= kRaceColRecord ? LVCFMT_LEFT : LVCFMT_RIGHT;
        col.cx = rect.right;
        col.pszText = const_cast<char*>(RaceLogColumnTitle(column));
        SendMessageA(hList, LVM_INSERTCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&col));
    }
    EnableWindow(GetDlgItem(m_hWnd, IDC_RACELOG_OPEN_FOLDER), m_pJournal != nullptr && !m_pJournal->Folder().empty());
    // The lines end in an ellipsis where they do not fit; the whole text is their tooltip.
    HWND hTips =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr, Instance(), nullptr);
    if (hTips) {
        RECT wrap{0, 0, 320, 0};
        MapDialogRect(m_hWnd, &wrap);
        SendMessageW(hTips, TTM_SETMAXTIPWIDTH, 0, wrap.right);
        for (int nId : kElidedLines) {
            TTTOOLINFOW tool{};
            tool.cbSize = sizeof tool;
            tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            tool.hwnd = m_hWnd;
            tool.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(m_hWnd, nId));
            tool.lpszText = LPSTR_TEXTCALLBACKW;
            SendMessageW(hTips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        }
    }
    SetTimer(m_hWnd, kRefreshTimer, kRefreshMs, nullptr);
    Layout();
}

void CRaceLogDlg::Layout()
{
    if (!m_hWnd)
        return;
    RECT client;
    GetClientRect(m_hWnd, &client);
    // Margins, line and button heights in dialog units, as the template has them.
    RECT du{7, 9, 15, 34};
    MapDialogRect(m_hWnd, &du);
    const int margin = du.left, line = du.top, button = du.right, notes = du.bottom;
    const int width = client.right - 2 * margin;
    const int bottom = client.bottom - margin;
    auto place = [&](int nId, int x, int y, int cx, int cy) {
        SetWindowPos(GetDlgItem(m_hWnd, nId), nullptr, x, y, cx > 0 ? cx : 0, cy > 0 ? cy : 0,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    };
    int y = margin - line / 4;
    for (int nId : {IDC_RACELOG_COUNTERS, IDC_RACELOG_LINK, IDC_RACELOG_LINE}) {
        place(nId, margin, y, width, line);
        y += line + line / 4;
    }
    const int buttonsTop = bottom - button;
    const int journalTop = buttonsTop - line - margin / 2;
    const int notesTop = journalTop - notes - margin / 2;
    place(IDC_RACELOG_LIST, margin, y, width, notesTop - margin / 2 - y);
    place(IDC_RACELOG_NOTICES, margin, notesTop, width, notes);
    place(IDC_RACELOG_JOURNAL, margin, journalTop, width, line);
    RECT buttons{0, 0, 90, 50};
    MapDialogRect(m_hWnd, &buttons);
    place(IDC_RACELOG_OPEN_FOLDER, margin, buttonsTop, buttons.left + buttons.right, button);
    place(IDCANCEL, client.right - margin - buttons.bottom, buttonsTop, buttons.bottom, button);
    InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CRaceLogDlg::SetText(int nId, const std::string& text)
{
    SetDlgItemTextW(m_hWnd, nId, plat::Utf16OfUtf8OrAnsi(text).c_str());
}

void CRaceLogDlg::Refresh()
{
    if (!m_hWnd)
        return;
    HWND hList = GetDlgItem(m_hWnd, IDC_RACELOG_LIST);
    // Follows the newest passing unless the operator has scrolled up to look at one.
    const int before = static_cast<int>(m_rows.rows.size());
    const int top = ListView_GetTopIndex(hList);
    const bool follow = before == 0 || top + ListView_GetCountPerPage(hList) >= before;

    RaceLogChange change;
    const RaceLogState state = m_model.Update(m_rows, change);
    const int count = static_cast<int>(m_rows.rows.size());
    if (change.bReset || change.nDropped > 0 || change.nAdded > 0 || change.nFirstChanged < m_rows.rows.size()) {
        // The list keeps no rows of its own: it asks for the cells it shows.
        ListView_SetItemCountEx(hList, count, LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
        InvalidateRect(hList, nullptr, FALSE);
    }
    if (follow && count > 0)
        ListView_EnsureVisible(hList, count - 1, FALSE);

    SetText(IDC_RACELOG_COUNTERS,
            RaceLogCountersText(state, m_engine.RunStatusMarks(), std::chrono::system_clock::now()));
    SetText(IDC_RACELOG_LINK, RaceLogLinkText(state));
    SetText(IDC_RACELOG_LINE, RaceLogLineText(state));
    SetText(IDC_RACELOG_JOURNAL, RaceLogJournalText(m_pJournal));

    if (state.nNotices != m_nNoticesShown) {
        std::string notices;
        for (const std::string& notice : state.notices)
            notices += notice + "\r\n";
        m_nNoticesShown = state.nNotices;
        SetText(IDC_RACELOG_NOTICES, notices);
        HWND hNotices = GetDlgItem(m_hWnd, IDC_RACELOG_NOTICES);
        SendMessageW(hNotices, EM_LINESCROLL, 0, static_cast<LPARAM>(state.notices.size()));
    }
}

void CRaceLogDlg::OnGetDispInfo(NMHDR* pHeader)
{
    // The A and W forms share the item's layout up to the text pointer's type.
    auto* pInfo = reinterpret_cast<NMLVDISPINFOA*>(pHeader);
    LVITEMA& item = pInfo->item;
    if ((item.mask & LVIF_TEXT) == 0 || item.iItem < 0 || item.iItem >= static_cast<int>(m_rows.rows.size()))
        return;
    m_strCell = RaceLogCell(m_rows.rows[static_cast<std::size_t>(item.iItem)], item.iSubItem);
    if (pHeader->code == LVN_GETDISPINFOW) {
        m_strCellWide = plat::Utf16OfUtf8OrAnsi(m_strCell);
        reinterpret_cast<NMLVDISPINFOW*>(pHeader)->item.pszText = m_strCellWide.data();
    } else {
        item.pszText = m_strCell.data();
    }
}

void CRaceLogDlg::OnToolTipText(NMHDR* pHeader)
{
    auto* pInfo = reinterpret_cast<NMTTDISPINFOW*>(pHeader);
    // The line holds its whole text; it only draws what fits.
    HWND hLine = reinterpret_cast<HWND>(pHeader->idFrom);
    m_strTip.assign(static_cast<std::size_t>(GetWindowTextLengthW(hLine)) + 1, L'\0');
    m_strTip.resize(
        static_cast<std::size_t>(GetWindowTextW(hLine, m_strTip.data(), static_cast<int>(m_strTip.size()))));
    pInfo->lpszText = m_strTip.data();
}

void CRaceLogDlg::OnOpenJournalFolder()
{
    if (m_pJournal == nullptr || m_pJournal->Folder().empty())
        return;
    // Checked first as the Linux window does, so that both give the same reason for a
    // folder that is not there.
    std::string why = JournalFolderProblem(m_pJournal->Folder());
    if (why.empty()) {
        const std::wstring folder = plat::Utf16OfUtf8OrAnsi(m_pJournal->Folder());
        SHELLEXECUTEINFOW open{};
        open.cbSize = sizeof open;
        // The shell's own error box would come before ours, without the folder or what to do.
        open.fMask = SEE_MASK_FLAG_NO_UI;
        open.hwnd = m_hWnd;
        open.lpVerb = L"open";
        open.lpFile = folder.c_str();
        open.nShow = SW_SHOWNORMAL;
        if (ShellExecuteExW(&open))
            return;
        why = SystemText(GetLastError());
    }
    AfxMessageBox(TEXT_JOURNAL_FOLDER_NOT_OPENED, MB_OK | MB_ICONWARNING, ReportJournalFolderFailure(*m_pJournal, why));
}
