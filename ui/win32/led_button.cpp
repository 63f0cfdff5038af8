#include "ui/win32/led_button.h"

#include "ui/win32/dpi.h"

#include <commctrl.h>

#include <iterator>
#include <string>

namespace {

// The lamp's number among the lamp window's subclasses.
constexpr UINT_PTR kSubclassId = 1;
// The window property that leads from a lamp's window to the lamp.
const char kLampProperty[] = "VavizodudOd.CLedButton";
// WM_DPICHANGED_AFTERPARENT (Windows 10 1703), which the headers declare only for
// programs that need that version.
constexpr UINT kDpiChangedAfterParent = 0x02E3;
// The sizes the lamp icons are drawn at (tools/make-icons.py), largest first.
constexpr int kDrawnIconSizes[] = {64, 48, 40, 32, 24, 20, 16};

}  // namespace

CLedButton::CLedButton()
{
    SetStateCount(2, false);
}

CLedButton::~CLedButton()
{
    DestroyStates();
    if (m_hWnd) {
        RemovePropA(m_hWnd, kLampProperty);
        RemoveWindowSubclass(m_hWnd, SubclassProc, kSubclassId);
    }
}

bool CLedButton::SubclassDlgItem(int nId, HWND hDlg)
{
    HWND hWnd = GetDlgItem(hDlg, nId);
    if (!hWnd || m_hWnd || FromHandle(hWnd))
        return false;
    if (!SetPropA(hWnd, kLampProperty, this))
        return false;
    if (!SetWindowSubclass(hWnd, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
        RemovePropA(hWnd, kLampProperty);
        return false;
    }
    m_hWnd = hWnd;
    PreSubclassWindow();
    return true;
}

void CLedButton::PreSubclassWindow()
{
    // A check box of the template becomes an owner-drawn button; the frame is recomputed.
    const LONG_PTR style = GetWindowLongPtrA(m_hWnd, GWL_STYLE);
    SetWindowLongPtrA(m_hWnd, GWL_STYLE, (style & ~static_cast<LONG_PTR>(led_style::kTypeMask)) | BS_OWNERDRAW);
    SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    m_dwStyle = static_cast<DWORD>(GetWindowLongPtrA(m_hWnd, GWL_STYLE));
}

CLedButton* CLedButton::FromHandle(HWND hWnd)
{
    return hWnd ? static_cast<CLedButton*>(GetPropA(hWnd, kLampProperty)) : nullptr;
}

LRESULT CALLBACK CLedButton::SubclassProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                          DWORD_PTR refData)
{
    auto* pLamp = reinterpret_cast<CLedButton*>(refData);
    if (message == WM_NCDESTROY) {
        RemovePropA(hWnd, kLampProperty);
        RemoveWindowSubclass(hWnd, SubclassProc, kSubclassId);
        pLamp->m_hWnd = nullptr;
        return DefSubclassProc(hWnd, message, wParam, lParam);
    }
    return pLamp->WindowProc(message, wParam, lParam);
}

LRESULT CLedButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        // The window's timers die with it; forget the one that was running.
        KillBlinkTimer();
        break;
    case WM_SYSCOLORCHANGE: {
        const LRESULT result = DefSubclassProc(m_hWnd, message, wParam, lParam);
        ResetColors(true);
        return result;
    }
    case kDpiChangedAfterParent:
        // The dialog moved to a screen of another scale (the system tells its children
        // after it has laid them out again).
        ReloadScreenSizedIcons();
        break;
    case BM_SETSTYLE:
        // The dialog manager moves the default-button look between buttons with this
        // message; the lamp stays owner-drawn whatever style it is given.
        return DefSubclassProc(m_hWnd, message, (wParam & ~static_cast<WPARAM>(led_style::kTypeMask)) | BS_OWNERDRAW,
                               lParam);
    case WM_TIMER:
        if (m_nBlinkTimer != 0 && wParam == m_nBlinkTimer) {
            OnTimer(static_cast<unsigned>(wParam));
            return 0;
        }
        break;
    default: break;
    }
    return DefSubclassProc(m_hWnd, message, wParam, lParam);
}

bool CLedButton::ReflectToLamp(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result)
{
    if (message == WM_DRAWITEM) {
        const auto* pItem = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        CLedButton* pLamp = pItem && pItem->CtlType == ODT_BUTTON ? FromHandle(pItem->hwndItem) : nullptr;
        if (!pLamp)
            return false;
        pLamp->DrawItem(*pItem);
        result = TRUE;
        return true;
    }
    if (message == WM_CTLCOLORBTN && FromHandle(reinterpret_cast<HWND>(lParam))) {
        // The lamp draws its own background; nothing is to be erased behind it.
        (void)wParam;
        result = reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
        return true;
    }
    return false;
}

// ---- states ------------------------------------------------------------------

std::uintptr_t CLedButton::StartBlinkTimer(unsigned nTimerId, unsigned nInterval)
{
    // A timer of a window is known by the number its owner gives it.
    if (!m_hWnd)
        return 0;
    return SetTimer(m_hWnd, nTimerId, nInterval, nullptr);
}

void CLedButton::StopBlinkTimer(std::uintptr_t nTimerActive)
{
    if (m_hWnd)
        KillTimer(m_hWnd, nTimerActive);
}

void CLedButton::Redraw()
{
    if (m_hWnd)
        InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CLedButton::ResizeStateTable(unsigned nCount)
{
    for (unsigned n = 0; n < m_states.size(); ++n)
        FreeIcon(n);
    m_states.clear();
    m_states.resize(nCount);
    m_screenSizedIcons.assign(nCount, 0);
}

bool CLedButton::SetIcon(unsigned nState, unsigned nIconId, int nWidth, int nHeight)
{
    if (nState >= m_nStateCount)
        return false;
    const bool bScreenSized = nWidth == 0 && nHeight == 0;
    if (bScreenSized)
        nWidth = nHeight = ScreenIconSize();
    HANDLE hImage = LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(nIconId & 0xFFFF), IMAGE_ICON, nWidth,
                               nHeight, LR_DEFAULTCOLOR);
    // An icon that cannot be loaded leaves the state without one, and the caller is told.
    const bool bStored = SetIconHandle(nState, static_cast<HICON>(hImage));
    const bool bLoaded = bStored && hImage != nullptr && m_states[nState].icon != nullptr;
    if (bLoaded && bScreenSized)
        m_screenSizedIcons[nState] = nIconId;
    return bLoaded;
}

int CLedButton::ScreenIconSize() const
{
    // The icon's own size at 100 %, the same size to the eye on a screen of another scale
    // (the program works in the screen's pixels), but no taller than the lamp, whose
    // height follows the dialog's font: where the font does not grow with the scale as
    // the icon would, the caption keeps its room. Never below the 16 pixels of 100 %.
    int nLimit = SystemMetricForWindow(m_hWnd, SM_CXSMICON);
    RECT rc;
    if (m_hWnd && GetClientRect(m_hWnd, &rc) && rc.bottom > 0 && rc.bottom < nLimit)
        nLimit = rc.bottom;
    for (int nSize : kDrawnIconSizes)
        if (nSize <= nLimit)
            return nSize;
    return kDrawnIconSizes[std::size(kDrawnIconSizes) - 1];
}

void CLedButton::ReloadScreenSizedIcons()
{
    for (unsigned n = 0; n < m_screenSizedIcons.size(); ++n)
        if (const unsigned nIconId = m_screenSizedIcons[n]; nIconId != 0)
            SetIcon(n, nIconId);
}

bool CLedButton::SetIconHandle(unsigned nState, HICON hIcon)
{
    if (nState >= m_states.size())
        return false;
    FreeIcon(nState);
    if (hIcon) {
        LedState& state = m_states[nState];
        state.icon = hIcon;
        ICONINFO info{};
        if (!GetIconInfo(hIcon, &info)) {
            FreeIcon(nState);
            return false;
        }
        state.iconWidth = static_cast<int>(info.xHotspot) * 2;
        state.iconHeight = static_cast<int>(info.yHotspot) * 2;
        if (info.hbmMask)
            DeleteObject(info.hbmMask);
        if (info.hbmColor)
            DeleteObject(info.hbmColor);
    }
    Redraw();
    return true;
}

void CLedButton::FreeIcon(unsigned nState)
{
    if (nState >= m_states.size())
        return;
    LedState& state = m_states[nState];
    if (state.icon)
        DestroyIcon(state.icon);
    state.icon = nullptr;
    state.iconWidth = 0;
    state.iconHeight = 0;
    m_screenSizedIcons[nState] = 0;
}

void CLedButton::ResetColors(bool bRedraw)
{
    for (LedState& state : m_states) {
        state.textColor = GetSysColor(COLOR_BTNTEXT);
        state.bkColor = GetSysColor(COLOR_BTNFACE);
    }
    if (bRedraw)
        Redraw();
}

COLORREF CLedButton::GetBkColor(unsigned nState) const
{
    if (nState >= m_nStateCount)
        return GetSysColor(COLOR_BTNFACE);
    return m_states[nState].bkColor;
}

// ---- drawing -----------------------------------------------------------------

void CLedButton::DrawBackground(HDC hdc, const RECT& rect)
{
    HBRUSH hBrush = CreateSolidBrush(GetBkColor(m_nState));
    FillRect(hdc, &rect, hBrush);
    DeleteObject(hBrush);
}

void CLedButton::DrawItem(const DRAWITEMSTRUCT& item)
{
    HDC hdc = item.hDC;
    m_bDisabled = (item.itemState & ODS_DISABLED) != 0;
    const int nSaved = SaveDC(hdc);

    SetBkMode(hdc, TRANSPARENT);
    DrawBackground(hdc, item.rcItem);

    LedState state;
    state.textColor = GetSysColor(COLOR_BTNTEXT);
    if (m_nState < m_states.size())
        state = m_states[m_nState];

    const LedBox rcItem{item.rcItem.left, item.rcItem.top, item.rcItem.right, item.rcItem.bottom};
    const LedLayout layout = LayOutLed(rcItem, state.iconWidth, state.iconHeight, m_dwStyle);

    if (state.icon) {
        DrawStateA(hdc, nullptr, nullptr, reinterpret_cast<LPARAM>(state.icon), 0, layout.iconLeft, layout.iconTop,
                   state.iconWidth, state.iconHeight, DST_ICON | (m_bDisabled ? DSS_DISABLED : 0));
    }

    const int nLength = GetWindowTextLengthA(item.hwndItem);
    if (nLength <= 0) {
        RestoreDC(hdc, nSaved);
        return;
    }
    std::string caption(static_cast<std::size_t>(nLength) + 1, '\0');
    caption.resize(static_cast<std::size_t>(GetWindowTextA(item.hwndItem, caption.data(), nLength + 1)));

    HFONT hFont = reinterpret_cast<HFONT>(SendMessageA(item.hwndItem, WM_GETFONT, 0, 0));
    if (hFont)
        SelectObject(hdc, hFont);

    UINT nAlign = DT_LEFT;
    if (LedCaptionAlign(m_dwStyle) == LedAlign::Center)
        nAlign = DT_CENTER;
    else if (LedCaptionAlign(m_dwStyle) == LedAlign::Right)
        nAlign = DT_RIGHT;
    const UINT nFlags = DT_WORDBREAK | DT_VCENTER | nAlign;

    // Measured with word wrapping inside the text area, from its top-left corner.
    RECT rcMeasured{layout.text.left, layout.text.top, layout.text.right, layout.text.bottom};
    DrawTextA(hdc, caption.c_str(), -1, &rcMeasured, DT_CALCRECT | nFlags);
    const LedBox block =
        PlaceLedCaption(layout.text, rcMeasured.right - rcMeasured.left, rcMeasured.bottom - rcMeasured.top, m_dwStyle);
    RECT rcBlock{block.left, block.top, block.right, block.bottom};

    SetBkMode(hdc, TRANSPARENT);
    if (m_bDisabled) {
        // Engraved: a light copy one pixel down and right, the shadow copy on top.
        RECT rcLight{rcBlock.left + 1, rcBlock.top + 1, rcBlock.right + 1, rcBlock.bottom + 1};
        SetTextColor(hdc, GetSysColor(COLOR_BTNHIGHLIGHT));
        DrawTextA(hdc, caption.c_str(), -1, &rcLight, nFlags);
        SetTextColor(hdc, GetSysColor(COLOR_BTNSHADOW));
        DrawTextA(hdc, caption.c_str(), -1, &rcBlock, nFlags);
    } else {
        SetTextColor(hdc, state.textColor);
        SetBkColor(hdc, state.textColor);
        DrawTextA(hdc, caption.c_str(), -1, &rcBlock, nFlags);
    }
    RestoreDC(hdc, nSaved);
}
