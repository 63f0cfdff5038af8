// The Windows lamp on the main window's own template: what attaching does to the check
// boxes, the blink on real window timers, clicks that do nothing, and its pixels drawn
// into a bitmap of our own.

#include "platform/windows_api.h"

#include "ui/common/resource.h"
#include "ui/win32/led_button.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The lamp's fall-back may come late on a busy machine but never early; window timers
// may fire one tick (about 16 ms) early on Windows.
constexpr long long kEarliestFallbackSlackMs = 20;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Dispatches this thread's messages until `done` holds or `timeoutMs` has passed.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const Clock::time_point start = Clock::now();
    while (!done()) {
        if (MsSince(start) > timeoutMs)
            return false;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
}

INT_PTR CALLBACK HostProc(HWND, UINT message, WPARAM wParam, LPARAM lParam)
{
    INT_PTR result = 0;
    if (CLedButton::ReflectToLamp(message, wParam, lParam, result))
        return result;
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

// The main window's template, hidden, with its four lamps attached as the window does.
class LampOnTemplate : public ::testing::Test {
protected:
    void SetUp() override
    {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_INTERNET_CLASSES};
        InitCommonControlsEx(&controls);
        m_hDlg =
            CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_BRIDGE_DIALOG), nullptr, HostProc, 0);
        ASSERT_NE(m_hDlg, nullptr) << GetLastError();
        ShowWindow(m_hDlg, SW_HIDE);
        ASSERT_TRUE(m_ledConnection.SubclassDlgItem(IDC_LED_CONNECTION, m_hDlg));
        ASSERT_TRUE(m_ledStatus.SubclassDlgItem(IDC_LED_STATUS, m_hDlg));
        ASSERT_TRUE(m_ledData.SubclassDlgItem(IDC_LED_DATA, m_hDlg));
        ASSERT_TRUE(m_ledCross.SubclassDlgItem(IDC_LED_CROSS, m_hDlg));
        ASSERT_TRUE(m_ledStatus.SetIcons(IDI_LED_OFF, IDI_LED_YELLOW));
        ASSERT_TRUE(m_ledCross.SetIcons(IDI_LED_OFF, IDI_LED_BLUE));
        ASSERT_TRUE(m_ledData.SetIcons(IDI_LED_OFF, IDI_LED_GREEN));
    }
    void TearDown() override
    {
        if (m_hDlg)
            DestroyWindow(m_hDlg);
    }

    // The lamps are declared before the window is made and outlive it, as in the main window.
    CLedButton m_ledConnection;
    CLedButton m_ledStatus;
    CLedButton m_ledData;
    CLedButton m_ledCross;
    HWND m_hDlg = nullptr;
};

void Pulse(CLedButton& lamp, unsigned nTimerId, unsigned nMs = 500)
{
    lamp.SetState(0);
    lamp.SetBlink(nTimerId, nMs, 0);
    lamp.SetState(1);
}

RECT ClientRect(HWND hWnd)
{
    RECT rc;
    GetClientRect(hWnd, &rc);
    return rc;
}

// A 32-bit bitmap of a lamp's size that the lamp draws into, through the same call its
// owner makes.
class Canvas {
public:
    explicit Canvas(HWND hLamp) : m_width(ClientRect(hLamp).right), m_height(ClientRect(hLamp).bottom)
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = m_width;
        info.bmiHeader.biHeight = -m_height;  // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        m_hdc = CreateCompatibleDC(nullptr);
        m_hBitmap = CreateDIBSection(m_hdc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&m_pBits), nullptr, 0);
        m_hOld = SelectObject(m_hdc, m_hBitmap);
    }
    ~Canvas()
    {
        SelectObject(m_hdc, m_hOld);
        DeleteObject(m_hBitmap);
        DeleteDC(m_hdc);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    void Draw(CLedButton& lamp, UINT itemState = 0)
    {
        RECT fill{0, 0, m_width, m_height};
        FillRect(m_hdc, &fill, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_BUTTON;
        item.CtlID = static_cast<UINT>(GetDlgCtrlID(lamp.GetSafeHwnd()));
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = itemState;
        item.hwndItem = lamp.GetSafeHwnd();
        item.hDC = m_hdc;
        GetClientRect(lamp.GetSafeHwnd(), &item.rcItem);
        GdiFlush();
        lamp.DrawItem(item);
        GdiFlush();
    }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    /// The middle of the 16-pixel icon at the left, centred from top to bottom.
    COLORREF IconMiddle() const { return Pixel(8, (m_height - 16) / 2 + 8); }
    COLORREF Pixel(int x, int y) const
    {
        const std::uint32_t bgra = m_pBits[y * m_width + x];
        return RGB((bgra >> 16) & 0xFF, (bgra >> 8) & 0xFF, bgra & 0xFF);
    }
    /// Columns, left to right, where any pixel in [top, bottom) has this colour.
    std::vector<int> ColumnsWith(COLORREF colour, int left, int right) const
    {
        std::vector<int> columns;
        for (int x = left; x < right; ++x) {
            for (int y = 0; y < m_height; ++y) {
                if (Pixel(x, y) == colour) {
                    columns.push_back(x);
                    break;
                }
            }
        }
        return columns;
    }

private:
    int m_width;
    int m_height;
    HDC m_hdc = nullptr;
    HBITMAP m_hBitmap = nullptr;
    HGDIOBJ m_hOld = nullptr;
    std::uint32_t* m_pBits = nullptr;
};

bool Near(COLORREF a, COLORREF b, int tolerance = 12)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance
           && std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

const COLORREF kGreenLamp = RGB(0, 200, 0);
const COLORREF kGreyLamp = RGB(150, 150, 150);

TEST_F(LampOnTemplate, AttachingMakesTheCheckBoxesOwnerDrawnForGood)
{
    for (int nId : {IDC_LED_CONNECTION, IDC_LED_STATUS, IDC_LED_DATA, IDC_LED_CROSS}) {
        SCOPED_TRACE(nId);
        HWND hLamp = GetDlgItem(m_hDlg, nId);
        EXPECT_EQ(GetWindowLongPtrA(hLamp, GWL_STYLE) & 0x0F, BS_OWNERDRAW);
        // Keyboard navigation moves the default-button look with this message.
        SendMessageA(hLamp, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        SendMessageA(hLamp, BM_SETSTYLE, BS_AUTOCHECKBOX, TRUE);
        EXPECT_EQ(GetWindowLongPtrA(hLamp, GWL_STYLE) & 0x0F, BS_OWNERDRAW);
    }
    EXPECT_EQ(m_ledData.GetButtonStyle() & 0x0F, static_cast<DWORD>(BS_OWNERDRAW));
    EXPECT_EQ(m_ledData.GetButtonStyle() & (BS_LEFTTEXT | BS_CENTER), 0u) << "icon left, caption left-aligned";
    CLedButton second;
    EXPECT_FALSE(second.SubclassDlgItem(IDC_LED_DATA, m_hDlg)) << "a control takes one lamp";
    EXPECT_FALSE(second.SubclassDlgItem(4242, m_hDlg));
}

TEST_F(LampOnTemplate, PulsesOnWindowTimersKeepEachLampLitForItsOwnTime)
{
    // The status and passing lamps share timer number 1; each lamp's timers are its own.
    const Clock::time_point start = Clock::now();
    Pulse(m_ledStatus, 1, 300);
    Pulse(m_ledCross, 1, 1200);
    Pulse(m_ledData, 2, 500);
    ASSERT_TRUE(PumpUntil([&] { return m_ledStatus.GetState() == 0; }, 3000));
    EXPECT_GE(MsSince(start), 300 - kEarliestFallbackSlackMs);
    if (MsSince(start) < 1100) {
        EXPECT_EQ(m_ledCross.GetState(), 1u);
    }
    ASSERT_TRUE(PumpUntil([&] { return m_ledData.GetState() == 0; }, 3000));
    EXPECT_GE(MsSince(start), 500 - kEarliestFallbackSlackMs);
    ASSERT_TRUE(PumpUntil([&] { return m_ledCross.GetState() == 0; }, 4000));
    EXPECT_GE(MsSince(start), 1200 - kEarliestFallbackSlackMs);

    // A second pulse 300 ms after the first keeps the lamp lit until 500 ms after it.
    Pulse(m_ledCross, 1);
    PumpUntil([] { return false; }, 300);
    const Clock::time_point second = Clock::now();
    Pulse(m_ledCross, 1);
    ASSERT_TRUE(PumpUntil([&] { return m_ledCross.GetState() == 0; }, 3000));
    EXPECT_GE(MsSince(second), 500 - kEarliestFallbackSlackMs);
}

TEST_F(LampOnTemplate, ClicksAndSpaceDoNothing)
{
    HWND hLamp = GetDlgItem(m_hDlg, IDC_LED_STATUS);
    SendMessageA(hLamp, BM_CLICK, 0, 0);
    SendMessageA(hLamp, WM_KEYDOWN, VK_SPACE, 0);
    SendMessageA(hLamp, WM_KEYUP, VK_SPACE, 0);
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(m_ledStatus.GetState(), 0u);
    EXPECT_EQ(SendMessageA(hLamp, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(GetWindowLongPtrA(hLamp, GWL_STYLE) & 0x0F, BS_OWNERDRAW);
}

TEST_F(LampOnTemplate, ATimerOfAnotherNumberIsLeftAloneAndDestroyingTheWindowEndsTheBlink)
{
    HWND hLamp = GetDlgItem(m_hDlg, IDC_LED_DATA);
    Pulse(m_ledData, 2, 200);
    SendMessageA(hLamp, WM_TIMER, 7, 0);
    EXPECT_EQ(m_ledData.GetState(), 1u);
    SendMessageA(hLamp, WM_TIMER, 2, 0);
    EXPECT_EQ(m_ledData.GetState(), 0u);

    Pulse(m_ledData, 2, 200);
    DestroyWindow(m_hDlg);
    m_hDlg = nullptr;
    EXPECT_EQ(m_ledData.GetSafeHwnd(), nullptr);
    PumpUntil([] { return false; }, 400);
    EXPECT_EQ(m_ledData.GetState(), 1u) << "no timer outlives the window";
    m_ledData.SetState(0);  // still usable without a window
}

TEST_F(LampOnTemplate, DrawsIconLeftAndCaptionBesideIt)
{
    Canvas canvas(GetDlgItem(m_hDlg, IDC_LED_DATA));

    canvas.Draw(m_ledData);
    EXPECT_TRUE(Near(canvas.IconMiddle(), kGreyLamp));
    EXPECT_EQ(canvas.Pixel(canvas.Width() - 1, 0), GetSysColor(COLOR_BTNFACE)) << "the whole item is filled";
    const std::vector<int> ink = canvas.ColumnsWith(GetSysColor(COLOR_BTNTEXT), 16, canvas.Width());
    ASSERT_FALSE(ink.empty()) << "caption drawn";
    EXPECT_GE(ink.front(), 19) << "after the icon and the 3-pixel gap";
    EXPECT_LE(ink.front(), 21);

    m_ledData.SetState(1);
    canvas.Draw(m_ledData);
    EXPECT_TRUE(Near(canvas.IconMiddle(), kGreenLamp));

    // Disabled: the icon loses its colour and the caption is engraved.
    canvas.Draw(m_ledData, ODS_DISABLED);
    EXPECT_FALSE(Near(canvas.IconMiddle(), kGreenLamp, 60));
    EXPECT_TRUE(canvas.ColumnsWith(GetSysColor(COLOR_BTNTEXT), 16, canvas.Width()).empty());
    const std::vector<int> shadow = canvas.ColumnsWith(GetSysColor(COLOR_BTNSHADOW), 16, canvas.Width());
    const std::vector<int> light = canvas.ColumnsWith(GetSysColor(COLOR_BTNHIGHLIGHT), 16, canvas.Width());
    ASSERT_FALSE(shadow.empty());
    ASSERT_FALSE(light.empty());
    // The light copy is the shadow copy moved one pixel down and right: where the
    // shadow copy has ink, the light one has it at (+1, +1) unless the shadow covers it.
    const auto offsetMatches = [&](int dx, int dy) {
        int matches = 0;
        for (int y = 0; y + dy < canvas.Height(); ++y)
            for (int x = 16; x + dx < canvas.Width(); ++x)
                if (canvas.Pixel(x, y) == GetSysColor(COLOR_BTNSHADOW)
                    && canvas.Pixel(x + dx, y + dy) == GetSysColor(COLOR_BTNHIGHLIGHT))
                    ++matches;
        return matches;
    };
    EXPECT_GT(offsetMatches(1, 1), offsetMatches(0, 1)) << "the light copy one pixel down and right";
    EXPECT_GT(offsetMatches(1, 1), offsetMatches(1, 0));
}

TEST_F(LampOnTemplate, EmptyCaptionAndMissingIcon)
{
    HWND hLamp = GetDlgItem(m_hDlg, IDC_LED_CONNECTION);
    Canvas canvas(hLamp);

    // The connection lamp has no icons yet: background and caption only. Without an
    // icon the caption begins in the icon's square, where a glyph of the machine's
    // font may cover its middle, so the square is looked at without a caption.
    canvas.Draw(m_ledConnection);
    const std::vector<int> ink = canvas.ColumnsWith(GetSysColor(COLOR_BTNTEXT), 0, canvas.Width());
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(ink.front(), 3) << "the gap stays without an icon";
    SetWindowTextA(hLamp, "");
    canvas.Draw(m_ledConnection);
    EXPECT_EQ(canvas.IconMiddle(), GetSysColor(COLOR_BTNFACE));

    EXPECT_FALSE(m_ledConnection.SetIcons(999, IDI_LED_GREEN));
    m_ledConnection.SetState(1);
    canvas.Draw(m_ledConnection);
    EXPECT_EQ(canvas.IconMiddle(), GetSysColor(COLOR_BTNFACE)) << "state 1 was not tried";
    EXPECT_TRUE(m_ledConnection.SetIcon(1, IDI_LED_GREEN));

    canvas.Draw(m_ledConnection);
    EXPECT_TRUE(Near(canvas.IconMiddle(), kGreenLamp));
    EXPECT_TRUE(canvas.ColumnsWith(GetSysColor(COLOR_BTNTEXT), 16, canvas.Width()).empty());

    EXPECT_FALSE(m_ledConnection.SetIcon(2, IDI_LED_RED)) << "a state out of range";
    EXPECT_EQ(m_ledConnection.GetBkColor(5), GetSysColor(COLOR_BTNFACE));
}

}  // namespace
