// The Windows main window as the operator meets it, from its own template: the icons of
// its title bar, the address read from the IP control of "TCP/IP Settings", the lamps
// after a change of the colour scheme, the window while "Start" waits for a decoder that
// does not answer, a decoder lost and got back with "Reconnect by itself" and that entry
// of the window menu, the attention "Lost Connection!" asks for while another program is
// in front, and what is told when the common controls, the main window, a dialog or the
// journal's folder cannot be made or opened. The window runs its own loop on the test's
// main thread while a second thread works it the way a person would: posted clicks, text
// into the fields, looking at what the windows show.

#include "platform/windows_api.h"

#include "device_rig.h"
#include "private_settings.h"
#include "platform/utf16.h"
#include "links/tcp_rules.h"
#include "settings/app_registry.h"
#include "tests/support/import_hook_win32.h"
#include "ui/common/resource.h"
#include "ui/win32/bridge_app.h"
#include "ui/win32/bridge_dlg.h"
#include "tests/core/journal_rig.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// NOLINTBEGIN(bugprone-reserved-identifier): the import slots' names
extern "C" void* __imp_InitCommonControlsEx;
extern "C" void* __imp_CreateDialogParamA;
extern "C" void* __imp_FlashWindowEx;
// NOLINTEND(bugprone-reserved-identifier)

namespace {

// The static that holds a message box's text.
constexpr int kMessageBoxText = 0xFFFF;

std::string TextOf(HWND hWnd)
{
    char text[1024] = {};
    GetWindowTextA(hWnd, text, sizeof text);
    return text;
}

std::string ClassOf(HWND hWnd)
{
    char name[256] = {};
    GetClassNameA(hWnd, name, sizeof name);
    return name;
}

// A visible dialog of this process with this title that `is` accepts; null when none.
HWND FindOwnDialog(const std::string& title, const std::function<bool(HWND)>& is = nullptr)
{
    struct Search {
        const std::string& title;
        const std::function<bool(HWND)>& is;
        HWND found;
    } search{title, is, nullptr};
    EnumWindows(
        [](HWND hWnd, LPARAM lParam) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(lParam);
            DWORD pid = 0;
            GetWindowThreadProcessId(hWnd, &pid);
            if (pid != GetCurrentProcessId() || !IsWindowVisible(hWnd) || ClassOf(hWnd) != "#32770"
                || TextOf(hWnd) != s.title || (s.is && !s.is(hWnd)))
                return TRUE;
            s.found = hWnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool IsMainWindow(HWND hWnd)
{
    return GetDlgItem(hWnd, IDC_START) != nullptr;
}
bool IsMessageBox(HWND hWnd)
{
    return GetDlgItem(hWnd, kMessageBoxText) != nullptr;
}

// Polls until `found` gives something; null after 15 s.
template <typename T>
T WaitFor(const std::function<T()>& found)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        if (T value = found())
            return value;
        if (std::chrono::steady_clock::now() > deadline)
            return T{};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

HWND WaitForMainWindow()
{
    return WaitFor<HWND>([] { return FindOwnDialog(TEXT_APP_TITLE, IsMainWindow); });
}

HWND WaitForMessageBox()
{
    return WaitFor<HWND>([] { return FindOwnDialog(TEXT_APP_TITLE, IsMessageBox); });
}

// Waits for a message box, reads it and answers OK: its text, or "no message box".
std::string AnswerMessageBox()
{
    HWND hBox = WaitForMessageBox();
    if (!hBox)
        return "no message box";
    std::string text = TextOf(GetDlgItem(hBox, kMessageBoxText));
    PostMessageA(hBox, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return text;
}

bool WaitGone(HWND hWnd)
{
    return WaitFor<bool>([hWnd] { return !IsWindow(hWnd) || !IsWindowVisible(hWnd); });
}

void Click(HWND hDlg, int nId)
{
    PostMessageA(hDlg, WM_COMMAND, MAKEWPARAM(nId, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hDlg, nId)));
}

// The four number fields of an IP address control, left to right.
std::vector<HWND> AddressFields(HWND hControl)
{
    std::vector<HWND> fields;
    EnumChildWindows(
        hControl,
        [](HWND hChild, LPARAM lParam) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hChild);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&fields));
    std::sort(fields.begin(), fields.end(), [](HWND a, HWND b) {
        RECT ra, rb;
        GetWindowRect(a, &ra);
        GetWindowRect(b, &rb);
        return ra.left < rb.left;
    });
    return fields;
}

// A settings file of the test's own (its path in UTF-8, as the bridge keeps paths),
// removed at the end.
class TempSettings {
public:
    TempSettings()
    {
        wchar_t folder[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, folder);
        m_wide = std::wstring(folder) + L"vavi_dlg_" + std::to_wstring(GetCurrentProcessId()) + L"_"
                 + std::to_wstring(GetTickCount64()) + L".TOL";
        m_path = plat::Utf8(m_wide);
    }
    ~TempSettings() { DeleteFileW(m_wide.c_str()); }
    const std::string& Path() const { return m_path; }

private:
    std::wstring m_wide;
    std::string m_path;
};

// Runs the main window on this thread until the driver, on a thread of its own, has
// done its part and closed it. The driver's findings come back as text, to be checked
// here.
std::string RunWindowWith(CAppRegistry& registry, const std::function<std::string()>& driver,
                          CRunJournal* journal = nullptr)
{
    std::string found;
    std::thread worker([&] {
        found = driver();
        // Whatever happened, the window ends: a dialog or box left open first.
        for (const char* title :
             {TEXT_TCPIP_TITLE, TEXT_SELECT_PORT_TITLE, TEXT_ABOUT_TITLE, TEXT_RACELOG_CAPTION, TEXT_MINLAP_TITLE})
            if (HWND hDlg = FindOwnDialog(title))
                Click(hDlg, IDCANCEL);
        if (HWND hBox = FindOwnDialog(TEXT_APP_TITLE, IsMessageBox))
            Click(hBox, IDOK);
        if (HWND hMain = WaitForMainWindow())
            Click(hMain, IDOK);
    });
    {
        CBridgeDlg dlg(registry, journal);
        dlg.DoModal();
    }
    worker.join();
    return found;
}

// A lamp of the main window drawn as for a paint, through the same message its window
// hands it, into a bitmap of ours.
class DrawnLamp {
public:
    DrawnLamp(HWND hMain, int nId) : m_hLamp(GetDlgItem(hMain, nId))
    {
        GetClientRect(m_hLamp, &m_rect);
        HDC hScreen = GetDC(nullptr);
        m_hdc = CreateCompatibleDC(hScreen);
        m_hBitmap = CreateCompatibleBitmap(hScreen, m_rect.right, m_rect.bottom);
        ReleaseDC(nullptr, hScreen);
        m_hOld = SelectObject(m_hdc, m_hBitmap);
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_BUTTON;
        item.CtlID = static_cast<UINT>(nId);
        item.itemAction = ODA_DRAWENTIRE;
        item.hwndItem = m_hLamp;
        item.hDC = m_hdc;
        item.rcItem = m_rect;
        SendMessageA(hMain, WM_DRAWITEM, static_cast<WPARAM>(nId), reinterpret_cast<LPARAM>(&item));
    }
    ~DrawnLamp()
    {
        SelectObject(m_hdc, m_hOld);
        DeleteObject(m_hBitmap);
        DeleteDC(m_hdc);
    }
    DrawnLamp(const DrawnLamp&) = delete;
    DrawnLamp& operator=(const DrawnLamp&) = delete;

    int Width() const { return m_rect.right; }
    int Height() const { return m_rect.bottom; }
    COLORREF Pixel(int x, int y) const { return GetPixel(m_hdc, x, y); }
    /// The middle of the icon at the left: the small-icon size of the screen, no taller
    /// than the lamp, centred from top to bottom.
    COLORREF IconMiddle() const
    {
        const int size = std::min(static_cast<int>(GetSystemMetrics(SM_CXSMICON)), Height());
        return Pixel(size / 2, Height() / 2);
    }

private:
    HWND m_hLamp;
    RECT m_rect{};
    HDC m_hdc = nullptr;
    HBITMAP m_hBitmap = nullptr;
    HGDIOBJ m_hOld = nullptr;
};

// A list view's cell, read as the operator sees it (an owner-data list asks its window).
std::string CellOf(HWND hList, int row, int column)
{
    char text[256] = {};
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(hList, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return text;
}

// The window as the screen shows it, frame included, into a 24-bit BMP file: the docs'
// picture, taken on request on a screen Wine draws (scripts/race-log-screenshots.sh).
bool SaveWindowBitmap(HWND hWnd, const char* path)
{
    RECT rect;
    GetWindowRect(hWnd, &rect);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    HDC hScreen = GetDC(nullptr);
    HDC hMemory = CreateCompatibleDC(hScreen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP hBitmap = CreateDIBSection(hScreen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ hOld = SelectObject(hMemory, hBitmap);
    const bool printed = BitBlt(hMemory, 0, 0, width, height, hScreen, rect.left, rect.top, SRCCOPY) != FALSE;
    GdiFlush();
    bool saved = false;
    if (printed && bits != nullptr) {
        const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
        BITMAPFILEHEADER file{};
        file.bfType = 0x4D42;
        file.bfOffBits = sizeof file + sizeof info.bmiHeader;
        file.bfSize = file.bfOffBits + stride * static_cast<DWORD>(height);
        if (FILE* out = std::fopen(path, "wb")) {
            saved = std::fwrite(&file, sizeof file, 1, out) == 1
                    && std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1
                    && std::fwrite(bits, stride * static_cast<DWORD>(height), 1, out) == 1;
            std::fclose(out);
        }
    }
    SelectObject(hMemory, hOld);
    DeleteObject(hBitmap);
    DeleteDC(hMemory);
    ReleaseDC(nullptr, hScreen);
    return saved;
}

// A record as the line carries it: the digits between STX and ETX.
std::string LapRecord(const char* digits)
{
    return "\x02" + std::string(digits) + "\x03";
}

// A journal of the test's own, in a folder removed at the end.
class TempJournal {
public:
    TempJournal() { m_journal = std::make_unique<CRunJournal>(journalrig::FolderOptions(m_folder.Path())); }
    CRunJournal& Journal() { return *m_journal; }

private:
    rig::TempFolder m_folder{"vavi_racelog"};  // first, so it goes only once the journal has closed its files
    std::unique_ptr<CRunJournal> m_journal;
};

}  // namespace

TEST(MainWindowWin32, TitleBarAndAltTabEachGetTheIconDrawnForTheirSize)
{
    TempSettings settings;
    CAppRegistry registry(settings.Path());
    const std::string found = RunWindowWith(registry, [] {
        HWND hMain = WaitForMainWindow();
        if (!hMain)
            return std::string("no main window");
        std::string sizes;
        for (WPARAM which : {ICON_SMALL, ICON_BIG}) {
            const auto hIcon = reinterpret_cast<HICON>(SendMessageA(hMain, WM_GETICON, which, 0));
            ICONINFO info{};
            BITMAP bitmap{};
            if (!hIcon || !GetIconInfo(hIcon, &info) || !GetObjectA(info.hbmColor, sizeof bitmap, &bitmap))
                return std::string("no icon");
            sizes += std::to_string(bitmap.bmWidth) + "x" + std::to_string(bitmap.bmHeight) + " ";
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
        }
        return sizes;
    });
    // Not the large icon scaled down by the title bar.
    EXPECT_EQ(found, std::to_string(GetSystemMetrics(SM_CXSMICON)) + "x" + std::to_string(GetSystemMetrics(SM_CYSMICON))
                         + " " + std::to_string(GetSystemMetrics(SM_CXICON)) + "x"
                         + std::to_string(GetSystemMetrics(SM_CYICON)) + " ");
}

// What the operator types into the four fields is what the settings get, whatever the
// control's own text would make of blank and zero-led fields.
TEST(MainWindowWin32, AddressComesFromTheFieldsOfTheAddressControl)
{
    const struct {
        std::vector<const char*> fields;
        const char* address;
    } cases[] = {
        {{"192", "168", "1", "20"}, "192.168.1.20"},
        {{"010", "0", "07", "255"}, "10.0.7.255"},
        {{"10", "", "", "1"}, "10.0.0.1"},
        {{"", "", "", ""}, "0.0.0.0"},
    };
    TempSettings settings;
    CAppRegistry registry(settings.Path());
    registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComType, kComNetwork);
    const std::string found = RunWindowWith(registry, [&] {
        HWND hMain = WaitForMainWindow();
        if (!hMain)
            return std::string("no main window");
        std::string seen;
        for (const auto& c : cases) {
            Click(hMain, IDC_SETTINGS);
            HWND hDlg = WaitFor<HWND>([] { return FindOwnDialog(TEXT_TCPIP_TITLE); });
            if (!hDlg)
                return seen + "no TCP/IP dialog";
            const std::vector<HWND> fields = AddressFields(GetDlgItem(hDlg, IDC_IP_ADDRESS));
            if (fields.size() != 4)
                return seen + std::to_string(fields.size()) + " address fields";
            for (std::size_t n = 0; n < 4; ++n)
                SendMessageA(fields[n], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(c.fields[n]));
            Click(hDlg, IDOK);
            if (!WaitGone(hDlg))
                return seen + "the dialog stayed";
            seen += TextOf(GetDlgItem(hMain, IDC_SOURCE)) + "\n";
        }
        return seen;
    });
    std::string expected;
    for (const auto& c : cases)
        expected += std::string("TCP/IP: ") + c.address + ":5100\n";
    EXPECT_EQ(found, expected);
    char address[256] = {};
    int length = 0;
    registry.GetString(kRootMiscl, kSubKeyMiscl, kKeyIPAddress, address, "", length);
    EXPECT_STREQ(address, "0.0.0.0");
}

// High contrast, say: the system tells top-level windows only, and the window passes it
// on, so the lamps draw themselves in the new colours at once.
TEST(MainWindowWin32, LampsTakeTheNewColoursOfAColourSchemeChange)
{
    const int kElements[] = {COLOR_BTNFACE, COLOR_BTNTEXT};
    const COLORREF kHighContrast[] = {RGB(0, 0, 0), RGB(255, 255, 255)};
    const COLORREF kBefore[] = {GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_BTNTEXT)};
    ASSERT_NE(kBefore[0], kHighContrast[0]) << "the test needs a face colour other than black";

    TempSettings settings;
    CAppRegistry registry(settings.Path());
    const std::string found = RunWindowWith(registry, [&] {
        HWND hMain = WaitForMainWindow();
        if (!hMain)
            return std::string("no main window");
        SetSysColors(2, kElements, kHighContrast);
        // What the system sends every top-level window after the change (Wine may not).
        SendMessageA(hMain, WM_SYSCOLORCHANGE, 0, 0);

        // The far right edge: background, clear of the icon and the caption.
        const DrawnLamp lamp(hMain, IDC_LED_CONNECTION);
        const COLORREF background = lamp.Pixel(lamp.Width() - 1, lamp.Height() / 2);

        SetSysColors(2, kElements, kBefore);
        SendMessageA(hMain, WM_SYSCOLORCHANGE, 0, 0);
        char text[32];
        std::snprintf(text, sizeof text, "%06lx", static_cast<unsigned long>(background));
        return std::string(text);
    });
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), kBefore[0]) << "the colours are back as they were";
    EXPECT_EQ(found, "000000") << "the lamp's background in the new face colour";
}

// ---- runs against a decoder on the loopback interface

namespace {

// The transmitter's COM port, which the runner publishes for this program.
constexpr int kTxPort = 235;

long long MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

/// Sends WM_NULL with a 1 s limit, as the system does before it calls a window "Not
/// Responding"; how long the answer took, or -1 when none came within the limit.
long long AnswerMs(HWND hWnd)
{
    const auto start = std::chrono::steady_clock::now();
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(hWnd, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &result))
        return -1;
    return MsSince(start);
}

/// Settings for a Tranx-2 run over the network against `Decoder` on the loopback
/// interface, with the transmitter on a COM port the test runner publishes.
template <class Decoder>
class NetworkRun {
public:
    NetworkRun() : m_registry(m_settings.Path())
    {
        m_ports.Link(kTxPort, m_tx.SlaveName());
        m_registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComPortTolTx, kTxPort);
        m_registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComType, kComNetwork);
        m_registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyProtocolType, SettingValue(ProtocolType::Tranx2));
        m_registry.SetString(kRootMiscl, kSubKeyMiscl, kKeyIPAddress, "127.0.0.1");
        m_registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyIPPort, m_decoder.Port());
    }
    CAppRegistry& Registry() { return m_registry; }
    Decoder& Peer() { return m_decoder; }
    rig::Pty& Transmitter() { return m_tx; }

private:
    Decoder m_decoder;
    TempSettings m_settings;
    CAppRegistry m_registry;
    rig::PortsFolder m_ports;
    rig::Pty m_tx;
};

/// A run against a decoder that never answers; the connect's bound is its own again after.
class SilentDecoderRun : public NetworkRun<rig::SilentTcpPeer> {
public:
    ~SilentDecoderRun() { SetTcpConnectBoundMs(0); }
};

}  // namespace

// ---- while Start waits for a decoder that does not answer

// The connect's bound shortened to 3 s: all along the wait the window answers within
// 1 s, an Enter pressed meanwhile is dropped, and then "Initialization Failed! ..." comes
// over it as always. (The window as it was, with the connect on its own thread: two of
// three sends went unanswered, and the Enter was taken.)
TEST(MainWindowWin32, StartAgainstASilentDecoderAnswersAndTakesNoInput)
{
    SilentDecoderRun run;
    SetTcpConnectBoundMs(3000);
    std::vector<long long> answers;
    bool bDisabledMeanwhile = false;
    const std::string found = RunWindowWith(run.Registry(), [&] {
        HWND hMain = WaitForMainWindow();
        if (!hMain)
            return std::string("no main window");
        Click(hMain, IDC_START);
        Sleep(300);
        bDisabledMeanwhile = !IsWindowEnabled(hMain);
        PostMessageA(hMain, WM_KEYDOWN, VK_RETURN, 0);
        PostMessageA(hMain, WM_KEYUP, VK_RETURN, 0);
        const auto start = std::chrono::steady_clock::now();
        while (!FindOwnDialog(TEXT_APP_TITLE, IsMessageBox) && MsSince(start) < 15000) {
            answers.push_back(AnswerMs(hMain));
            Sleep(200);
        }
        std::string seen = AnswerMessageBox();
        seen += IsWindow(hMain) ? "|still there" : "|ended";
        seen += WaitFor<bool>([hMain] { return IsWindowEnabled(hMain) != FALSE; }) ? "|enabled" : "|disabled";
        return seen;
    });

    // The box's first line is the system's text; the second names the decoder and why.
    const std::size_t lineEnd = found.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << found;
    EXPECT_EQ(found.substr(0, lineEnd), kInitFailedWarning);
    EXPECT_NE(found.find("\ndecoder 127.0.0.1:"), std::string::npos) << found;
    EXPECT_NE(found.find(": no answer within 3 s. "), std::string::npos) << found;
    EXPECT_EQ(found.substr(found.find('|')), "|still there|enabled")
        << "an Enter pressed during the wait must not end the window";
    ASSERT_FALSE(answers.empty());
    for (long long ms : answers)
        EXPECT_GE(ms, 0) << "a sent message got no answer within 1 s";
    EXPECT_LT(*std::max_element(answers.begin(), answers.end()), 1000);
    EXPECT_GE(answers.size(), 5u) << "the wait was shorter than expected";
    EXPECT_TRUE(bDisabledMeanwhile) << "the window took input while it waited";
}

// Closed while the start waits for a decoder that does not answer, with the full 21 s
// connect bound: the window ends at once and shows no box.
TEST(MainWindowWin32, ClosedWhileStartWaitsEndsAtOnce)
{
    SilentDecoderRun run;
    long long closedInMs = -1;
    bool bBoxSeen = false;
    std::thread driver([&] {
        HWND hMain = WaitForMainWindow();
        if (!hMain)
            return;
        Click(hMain, IDC_START);
        Sleep(500);
        const auto start = std::chrono::steady_clock::now();
        PostMessageA(hMain, WM_CLOSE, 0, 0);
        while (IsWindow(hMain) && MsSince(start) < 30000) {
            // A box would keep the window's loop, and this test, waiting: answered.
            if (HWND hBox = FindOwnDialog(TEXT_APP_TITLE, IsMessageBox)) {
                bBoxSeen = true;
                Click(hBox, IDOK);
            }
            Sleep(10);
        }
        closedInMs = MsSince(start);
    });
    INT_PTR nResult = 0;
    {
        CBridgeDlg dlg(run.Registry());
        nResult = dlg.DoModal();
    }
    driver.join();
    EXPECT_EQ(nResult, IDCANCEL);
    EXPECT_GE(closedInMs, 0);
    EXPECT_LT(closedInMs, 1000);
    EXPECT_FALSE(bBoxSeen);
}

// ---- "Reconnect by itself" and "Lost Connection!"

namespace {

using RestartingDecoderRun = NetworkRun<rig::RestartingTcpDecoder>;

bool Near(COLORREF a, COLORREF b, int tolerance = 12)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance
           && std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// What the main window shows of a run: the button's text, the colour of the connection
// lamp as it draws itself and the lamp's caption ("Stop/green Connected").
std::string RunSeen(HWND hMain)
{
    const COLORREF icon = DrawnLamp(hMain, IDC_LED_CONNECTION).IconMiddle();
    std::string colour;
    if (Near(icon, RGB(0, 200, 0)))
        colour = "green";
    else if (Near(icon, RGB(150, 150, 150)))
        colour = "grey";
    else {
        char text[32];
        std::snprintf(text, sizeof text, "%06lx", static_cast<unsigned long>(icon));
        colour = text;
    }
    return TextOf(GetDlgItem(hMain, IDC_START)) + "/" + colour + " " + TextOf(GetDlgItem(hMain, IDC_LED_CONNECTION));
}

// Waits until the window shows `expected`; what it showed last.
std::string WaitForRunSeen(HWND hMain, const std::string& expected)
{
    std::string seen;
    WaitFor<bool>([&] { return (seen = RunSeen(hMain)) == expected; });
    return seen;
}

}  // namespace

// With "Reconnect by itself" the decoder ends mid-run and starts again on its port: no
// box, the run goes on ("Stop", "Connected") with the connection lamp grey meanwhile and
// green again once the bridge has the decoder back, and the next passing reaches the
// transmitter with its lap from the one before the gap. (Before the window passed the
// engine's link messages on, the lamp stayed green throughout.)
TEST(MainWindowWin32, WithReconnectALostDecoderGreysTheLampAndNoBoxComes)
{
    RestartingDecoderRun run;
    run.Registry().SetInt(kRootMiscl, kSubKeyMiscl, kKeyReconnect, 1);
    long long greyAfterMs = -1;
    std::string sent;
    const std::string found = RunWindowWith(run.Registry(), [&]() -> std::string {
        HWND hMain = WaitForMainWindow();
        if (!hMain)
            return "no main window";
        Click(hMain, IDC_START);
        if (!run.Peer().Accept())
            return "the bridge did not connect";
        std::string seen = WaitForRunSeen(hMain, "Stop/green Connected") + "\n";
        run.Peer().Send(rig::Tranx2(1, 10000));
        sent = run.Transmitter().ReceiveRecords(1);

        run.Peer().Kill();
        const auto lost = std::chrono::steady_clock::now();
        const std::string grey = WaitForRunSeen(hMain, "Stop/grey Connected");
        greyAfterMs = MsSince(lost);
        seen += grey + "\n";
        // The first try again comes 1 s after the loss and is refused: the window stays
        // as it is, and no box comes.
        std::string meanwhile = "stayed";
        while (MsSince(lost) < 1500) {
            if (HWND hBox = FindOwnDialog(TEXT_APP_TITLE, IsMessageBox))
                return seen + "a box: " + TextOf(GetDlgItem(hBox, kMessageBoxText));
            const std::string now = RunSeen(hMain);
            if (now != grey)
                meanwhile = "became " + now;
            Sleep(50);
        }
        seen += meanwhile + "\n";

        run.Peer().Restart();
        if (!run.Peer().Accept(15000))
            return seen + "the bridge did not come back";
        seen += WaitForRunSeen(hMain, "Stop/green Connected") + "\n";
        run.Peer().Send(rig::Tranx2(1, 70000));
        sent = run.Transmitter().ReceiveRecords(2);
        seen += FindOwnDialog(TEXT_APP_TITLE, IsMessageBox) ? "a box\n" : "no box\n";

        Click(hMain, IDC_START);
        seen += WaitForRunSeen(hMain, "Start/grey Disconnected");
        return seen;
    });
    EXPECT_EQ(found, "Stop/green Connected\n"
                     "Stop/grey Connected\n"
                     "stayed\n"
                     "Stop/green Connected\n"
                     "no box\n"
                     "Start/grey Disconnected");
    // The reader sees the end within a cycle of 20 ms; the rest is slack for a loaded machine.
    EXPECT_GE(greyAfterMs, 0);
    EXPECT_LT(greyAfterMs, 3000);
    EXPECT_EQ(sent, rig::Record(1, "0000000") + rig::Record(1, "1000000"));
}

namespace {

// "Reconnect by itself" in the window menu as a person would see it there: "checked" or
// not, "greyed" or "enabled", and what the settings hold.
std::string ReconnectEntrySeen(HWND hMain, CAppRegistry& registry)
{
    const UINT state = GetMenuState(GetSystemMenu(hMain, FALSE), IDM_RECONNECT, MF_BYCOMMAND);
    if (state == static_cast<UINT>(-1))
        return "no entry";
    int stored = -1;
    registry.GetInt(kRootMiscl, kSubKeyMiscl, kKeyReconnect, stored, -1);
    return std::string(state & MF_CHECKED ? "checked" : "unchecked") + (state & MF_GRAYED ? " greyed" : " enabled")
           + " Reconnect=" + std::to_string(stored);
}

// What choosing the entry sends the window.
void ChooseReconnect(HWND hMain)
{
    SendMessageA(hMain, WM_SYSCOMMAND, IDM_RECONNECT, 0);
}

}  // namespace

// The entry sits in the window menu after a separator, "Minimum lap..." after it and then
// a separator before About, checked as the
// setting stands: off at first, on once chosen, and in the settings at once; a run keeps
// what it started with, so the entry is greyed while one goes on (and a choice that
// reaches the window then changes nothing). A window opened again shows it checked.
TEST(MainWindowWin32, ReconnectEntrySwitchesTheSettingAndIsGreyedWhileRunning)
{
    RestartingDecoderRun run;
    const std::string found = RunWindowWith(run.Registry(), [&]() -> std::string {
        HWND hMain = WaitForMainWindow();
        if (!hMain)
            return "no main window";
        HMENU hMenu = GetSystemMenu(hMain, FALSE);
        int at = -1;
        for (int i = 0; i < GetMenuItemCount(hMenu); ++i)
            if (GetMenuItemID(hMenu, i) == IDM_RECONNECT)
                at = i;
        if (at < 1)
            return "no \"" TEXT_RECONNECT "\" in the window menu";
        char text[64] = {};
        GetMenuStringA(hMenu, IDM_RECONNECT, text, sizeof text, MF_BYCOMMAND);
        const auto separator = [&](int position) {
            return (GetMenuState(hMenu, static_cast<UINT>(position), MF_BYPOSITION) & MF_SEPARATOR) != 0;
        };
        // "Minimum lap..." follows it, then a separator and About.
        char next[64] = {};
        GetMenuStringA(hMenu, static_cast<UINT>(at + 1), next, sizeof next, MF_BYPOSITION);
        std::string seen = std::string(separator(at - 1) ? "- " : "") + text + ", " + next
                           + (separator(at + 2) ? " -" : "")
                           + (GetMenuItemID(hMenu, at + 3) == IDM_ABOUTBOX ? " About\n" : "\n");
        seen += ReconnectEntrySeen(hMain, run.Registry()) + "\n";
        ChooseReconnect(hMain);
        seen += ReconnectEntrySeen(hMain, run.Registry()) + "\n";

        Click(hMain, IDC_START);
        if (!run.Peer().Accept())
            return seen + "the bridge did not connect";
        WaitForRunSeen(hMain, "Stop/green Connected");
        seen += ReconnectEntrySeen(hMain, run.Registry()) + "\n";
        ChooseReconnect(hMain);
        seen += ReconnectEntrySeen(hMain, run.Registry()) + "\n";
        Click(hMain, IDC_START);
        WaitForRunSeen(hMain, "Start/grey Disconnected");

        seen += ReconnectEntrySeen(hMain, run.Registry()) + "\n";
        ChooseReconnect(hMain);
        seen += ReconnectEntrySeen(hMain, run.Registry()) + "\n";
        ChooseReconnect(hMain);
        seen += ReconnectEntrySeen(hMain, run.Registry());
        return seen;
    });
    EXPECT_EQ(found, "- Reconnect by itself, Minimum lap... - About\n"
                     "unchecked enabled Reconnect=0\n"
                     "checked enabled Reconnect=1\n"
                     "checked greyed Reconnect=1\n"
                     "checked greyed Reconnect=1\n"
                     "checked enabled Reconnect=1\n"
                     "unchecked enabled Reconnect=0\n"
                     "checked enabled Reconnect=1");
    const std::string reopened = RunWindowWith(run.Registry(), [&]() -> std::string {
        HWND hMain = WaitForMainWindow();
        return hMain ? ReconnectEntrySeen(hMain, run.Registry()) : "no main window";
    });
    EXPECT_EQ(reopened, "checked enabled Reconnect=1");
}

namespace {

// What the window asked of FlashWindowEx: Wine shows no flash, so the program's import
// of it records each request before passing it on.
decltype(&::FlashWindowEx) g_realFlashWindowEx = nullptr;
std::vector<FLASHWINFO> g_flashes;

BOOL WINAPI RecordFlash(PFLASHWINFO pInfo)
{
    g_flashes.push_back(*pInfo);
    return g_realFlashWindowEx(pInfo);
}

// A top-level window of another program in front of the bridge's: a window of a thread of
// its own, which runs its message loop as that program would.
class OtherProgramInFront {
public:
    OtherProgramInFront()
    {
        HANDLE hMade = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_thread = std::thread([this, hMade] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = DefWindowProcA;
            wc.hInstance = GetModuleHandleA(nullptr);
            wc.lpszClassName = "VaviTestTimingSoftware";
            RegisterClassA(&wc);
            m_hWnd = CreateWindowExA(0, wc.lpszClassName, "Timing software", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                     400, 300, nullptr, nullptr, wc.hInstance, nullptr);
            m_threadId = GetCurrentThreadId();
            SetForegroundWindow(m_hWnd);
            SetEvent(hMade);
            MSG msg;
            while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            DestroyWindow(m_hWnd);
        });
        WaitForSingleObject(hMade, 10000);
        CloseHandle(hMade);
    }
    ~OtherProgramInFront()
    {
        PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }
    OtherProgramInFront(const OtherProgramInFront&) = delete;
    OtherProgramInFront& operator=(const OtherProgramInFront&) = delete;

    HWND Handle() const { return m_hWnd; }

private:
    HWND m_hWnd = nullptr;
    DWORD m_threadId = 0;
    std::thread m_thread;
};

}  // namespace

// "Lost Connection!" while race control has another program in front: besides the box,
// the window asks for attention, its caption and task-bar button flashing until it comes
// to the front. With the bridge in front (its main window, or its race log) the box is
// seen and nothing flashes.
TEST(MainWindowWin32, LostConnectionFlashesTheWindowOnlyWhileAnotherProgramIsInFront)
{
    enum class Front { OtherProgram, MainWindow, RaceLog };
    const struct {
        const char* name;
        Front front;
        bool flashes;
    } cases[] = {
        {"another program", Front::OtherProgram, true},
        {"the main window", Front::MainWindow, false},
        {"the race log", Front::RaceLog, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RestartingDecoderRun run;
        HWND hMainSeen = nullptr;
        g_flashes.clear();
        std::string found;
        {
            ImportHook hook(&__imp_FlashWindowEx, AsSlotValue(&RecordFlash));
            g_realFlashWindowEx = hook.Original<decltype(&::FlashWindowEx)>();
            found = RunWindowWith(run.Registry(), [&]() -> std::string {
                HWND hMain = hMainSeen = WaitForMainWindow();
                if (!hMain)
                    return "no main window";
                Click(hMain, IDC_START);
                if (!run.Peer().Accept())
                    return "the bridge did not connect";
                WaitForRunSeen(hMain, "Stop/green Connected");

                std::unique_ptr<OtherProgramInFront> other;
                HWND hFront = hMain;
                if (c.front == Front::OtherProgram) {
                    other = std::make_unique<OtherProgramInFront>();
                    hFront = other->Handle();
                } else if (c.front == Front::RaceLog) {
                    SendMessageA(hMain, WM_SYSCOMMAND, IDM_RACELOG, 0);
                    hFront = FindOwnDialog(TEXT_RACELOG_CAPTION);
                } else {
                    SetForegroundWindow(hMain);
                }
                if (!hFront || !WaitFor<bool>([&] { return GetForegroundWindow() == hFront; }))
                    return "in front: " + TextOf(GetForegroundWindow());

                run.Peer().Kill();
                const std::string box = AnswerMessageBox();
                return "in front: " + TextOf(hFront) + "\n" + box.substr(0, box.find('\n'));
            });
        }
        const std::string front = c.front == Front::OtherProgram ? "Timing software"
                                  : c.front == Front::RaceLog    ? TEXT_RACELOG_CAPTION
                                                                 : TEXT_APP_TITLE;
        EXPECT_EQ(found, "in front: " + front + "\nLost Connection!");
        if (!c.flashes) {
            EXPECT_TRUE(g_flashes.empty()) << g_flashes.size() << " flash requests";
            continue;
        }
        ASSERT_EQ(g_flashes.size(), 1u);
        const FLASHWINFO& flash = g_flashes[0];
        EXPECT_EQ(flash.cbSize, sizeof(FLASHWINFO));
        EXPECT_EQ(flash.hwnd, hMainSeen) << "the main window's caption and task-bar button";
        EXPECT_EQ(flash.dwFlags & (FLASHW_ALL | FLASHW_TIMERNOFG), static_cast<DWORD>(FLASHW_ALL | FLASHW_TIMERNOFG))
            << "both flash until the window comes to the front";
        EXPECT_EQ(flash.dwTimeout, 0u) << "at the caret's blink rate";
    }
}

// ---- failures that are told

namespace {

BOOL WINAPI RefuseInit(const INITCOMMONCONTROLSEX*)
{
    return FALSE;
}

HWND WINAPI RefuseDialog(HINSTANCE, LPCSTR, HWND, DLGPROC, LPARAM)
{
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
}

}  // namespace

// An older common controls library refuses ICC_STANDARD_CLASSES and registers nothing:
// the operator is told before the window opens, and the window still opens.
TEST(MainWindowWin32, CommonControlsThatCannotBeRegisteredAreTold)
{
    TempSettings settings;
    CAppRegistry registry(settings.Path());
    std::string found;
    std::thread driver([&] {
        found = AnswerMessageBox() + "|";
        HWND hMain = WaitForMainWindow();
        found += hMain ? "window opened" : "no window";
        if (hMain)
            Click(hMain, IDOK);
    });
    {
        ImportHook hook(&__imp_InitCommonControlsEx, AsSlotValue(&RefuseInit));
        CBridgeApp app(registry);
        EXPECT_FALSE(app.InitInstance());
    }
    driver.join();
    EXPECT_EQ(found, std::string(TEXT_CONTROLS_INIT_FAILED) + "|window opened");
}

// The main window itself: without a word the program would end as soon as it started.
TEST(MainWindowWin32, MainWindowThatCannotBeMadeSaysSoWithTheSystemsReason)
{
    TempSettings settings;
    CAppRegistry registry(settings.Path());
    std::string found;
    std::thread driver([&] { found = AnswerMessageBox(); });
    INT_PTR nResult = 0;
    {
        ImportHook hook(&__imp_CreateDialogParamA, AsSlotValue(&RefuseDialog));
        CBridgeDlg dlg(registry);
        nResult = dlg.DoModal();
    }
    driver.join();
    EXPECT_EQ(nResult, -1);
    const std::string told = std::string(TEXT_DIALOG_FAILED) + TEXT_APP_TITLE + "\n\n";
    EXPECT_EQ(found.substr(0, told.size()), told) << found;
    EXPECT_GT(found.size(), told.size()) << "the system's text for ERROR_CANNOT_FIND_WND_CLASS follows";
}

// Defined last, so it runs last: it takes the IP address class away from the process for
// good, as a common controls library older than version 6 leaves it missing.
TEST(MainWindowWin32, DialogThatCannotBeMadeSaysSoInsteadOfActingAsCancel)
{
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    ASSERT_TRUE(GetClassInfoExA(nullptr, WC_IPADDRESSA, &wc)) << "the IP address class is registered";
    ASSERT_TRUE(UnregisterClassA(WC_IPADDRESSA, wc.hInstance)) << GetLastError();

    TempSettings settings;
    CAppRegistry registry(settings.Path());
    registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComType, kComNetwork);
    const std::string found = RunWindowWith(registry, [] {
        HWND hMain = WaitForMainWindow();
        if (!hMain)
            return std::string("no main window");
        const std::string before = TextOf(GetDlgItem(hMain, IDC_SOURCE));
        Click(hMain, IDC_SETTINGS);
        HWND hBox = WaitForMessageBox();
        if (!hBox)
            return std::string("no message box");
        std::string seen = TextOf(GetDlgItem(hBox, kMessageBoxText));
        Click(hBox, IDOK);
        if (!WaitGone(hBox))
            return seen + "|the box stayed";
        seen += "|" + std::string(TextOf(GetDlgItem(hMain, IDC_SOURCE)) == before ? "unchanged" : "changed");
        return seen;
    });
    // The system's reason, when it gives one, follows on lines of its own.
    const std::string told = std::string(TEXT_DIALOG_FAILED) + TEXT_TCPIP_TITLE;
    EXPECT_EQ(found.substr(0, told.size()), told) << found;
    EXPECT_NE(found.find("|unchanged"), std::string::npos) << found;
}

// "Race log..." in the window menu beside "About": a modeless, resizable window that lists
// the run's passings as the journal hears of them, with their laps and whether the line
// took the record, and the counters; closing it only hides it.
TEST(MainWindowWin32, RaceLogFromTheWindowMenuListsTheRunsPassings)
{
    TempSettings settings;
    CAppRegistry registry(settings.Path());
    TempJournal journal;
    const std::string found = RunWindowWith(
        registry,
        [&]() -> std::string {
            HWND hMain = WaitForMainWindow();
            if (!hMain)
                return "no main window";
            HMENU hMenu = GetSystemMenu(hMain, FALSE);
            const int count = GetMenuItemCount(hMenu);
            if (count < 3 || GetMenuItemID(hMenu, count - 1) != IDM_RACELOG
                || GetMenuItemID(hMenu, count - 2) != IDM_ABOUTBOX)
                return "the menu does not end with About and the race log";
            char caption[64] = {};
            GetMenuStringA(hMenu, IDM_RACELOG, caption, sizeof caption, MF_BYCOMMAND);

            // A run as the engine tells the journal of it.
            journal.Journal().RunStart("transmitter COM1; link Network; protocol AMB Tranx-2/Compatibility");
            journal.Journal().LinkMade("192.168.1.50:5100");
            journal.Journal().Passing(1, 1234, 60.0, 0.0, LapRecord("00012340000000"));
            journal.Journal().Passing(2, 1234, 135.043, 75.043, LapRecord("00012341150430"));
            journal.Journal().RecordSent(1, LapRecord("00012340000000"));
            journal.Journal().Flush();

            PostMessageA(hMain, WM_SYSCOMMAND, IDM_RACELOG, 0);
            HWND hLog = WaitFor<HWND>([] { return FindOwnDialog(TEXT_RACELOG_CAPTION); });
            if (!hLog)
                return "no race log";
            const bool resizable = (GetWindowLongA(hLog, GWL_STYLE) & WS_THICKFRAME) != 0;
            const bool mainUsable = IsWindowEnabled(hMain) != FALSE;
            HWND hList = GetDlgItem(hLog, IDC_RACELOG_LIST);
            if (!WaitFor<bool>([&] { return SendMessageA(hList, LVM_GETITEMCOUNT, 0, 0) == 2; }))
                return "the list holds " + std::to_string(SendMessageA(hList, LVM_GETITEMCOUNT, 0, 0)) + " rows";
            std::string seen = std::string(caption) + (resizable ? " resizable" : " fixed")
                               + (mainUsable ? " modeless\n" : " modal\n");
            for (int row = 0; row < 2; ++row) {
                for (int column = 1; column < kRaceColumnCount; ++column)
                    seen += CellOf(hList, row, column) + " ";
                seen += "\n";
            }
            seen += TextOf(GetDlgItem(hLog, IDC_RACELOG_LINK)) + "\n";
            const std::string counters = TextOf(GetDlgItem(hLog, IDC_RACELOG_COUNTERS));
            seen += counters.substr(0, counters.find("   Last")) + "\n";
            const std::string journalText = TextOf(GetDlgItem(hLog, IDC_RACELOG_JOURNAL));
            seen += journalText.rfind("Journal: ", 0) == 0 ? "journal named\n" : journalText + "\n";
            // Beside the main window on its screen, where the screen has room for both.
            RECT main{}, log{}, overlap{};
            MONITORINFO monitor{};
            monitor.cbSize = sizeof monitor;
            GetWindowRect(hMain, &main);
            GetWindowRect(hLog, &log);
            GetMonitorInfoA(MonitorFromWindow(hMain, MONITOR_DEFAULTTONEAREST), &monitor);
            const bool room =
                (main.right - main.left) + (log.right - log.left) + 16 <= monitor.rcWork.right - monitor.rcWork.left;
            if (!room)
                std::printf("a screen too narrow for the race log beside the main window: only kept on it\n");
            const bool onScreen = log.left >= monitor.rcWork.left && log.right <= monitor.rcWork.right
                                  && log.top >= monitor.rcWork.top && log.bottom <= monitor.rcWork.bottom;
            seen += (room && IntersectRect(&overlap, &main, &log)) || !onScreen ? "over the main window or off the "
                                                                                  "screen\n"
                                                                                : "beside the main window\n";

            // A link text longer than the window: the window keeps its width, the line
            // ends in an ellipsis, and its tooltip holds the whole text.
            RECT before{};
            GetWindowRect(hLog, &before);
            const std::string retry =
                "decoder 192.168.1.50:5100: connection refused (try 12). Check that the decoder is "
                "switched on and listens on port 5100; the next try in 10 s.";
            journal.Journal().Retry(retry);
            journal.Journal().Flush();
            HWND hLink = GetDlgItem(hLog, IDC_RACELOG_LINK);
            if (!WaitFor<bool>([&] { return TextOf(hLink) == "Link: lost (" + retry + ")"; }))
                return "the link line reads " + TextOf(hLink);
            RECT after{};
            GetWindowRect(hLog, &after);
            seen += after.right - after.left == before.right - before.left ? "width kept\n" : "widened\n";
            seen += (GetWindowLongA(hLink, GWL_STYLE) & SS_ENDELLIPSIS) != 0 ? "ends in an ellipsis\n" : "cut\n";
            HWND hTips = nullptr;
            for (HWND h = GetWindow(GetDesktopWindow(), GW_CHILD); h && !hTips; h = GetWindow(h, GW_HWNDNEXT))
                if (GetWindow(h, GW_OWNER) == hLog && ClassOf(h) == "tooltips_class32")
                    hTips = h;
            // The line is a tool of the window's tooltip, which asks the window for its text
            // as the mouse comes to rest on it.
            TTTOOLINFOW tool{};
            tool.cbSize = sizeof tool;
            tool.hwnd = hLog;
            tool.uId = reinterpret_cast<UINT_PTR>(hLink);
            if (!hTips || !SendMessageW(hTips, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&tool)))
                return seen + "the link line has no tooltip";
            NMTTDISPINFOW ask{};
            ask.hdr.hwndFrom = hTips;
            ask.hdr.idFrom = reinterpret_cast<UINT_PTR>(hLink);
            ask.hdr.code = TTN_GETDISPINFOW;
            ask.uFlags = TTF_IDISHWND;
            SendMessageW(hLog, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&ask));
            const std::string tipText = ask.lpszText != nullptr ? plat::Utf8(ask.lpszText) : std::string();
            seen += tipText == "Link: lost (" + retry + ")" ? "whole in its tooltip\n" : "tooltip: " + tipText + "\n";

            if (const char* shot = std::getenv("VAVI_RACELOG_SCREENSHOT")) {
                // A few more passings of the race, for the picture.
                journal.Journal().Passing(3, 5678, 141.25, 0.0, LapRecord("00056780000000"));
                journal.Journal().RecordSent(2, LapRecord("00012341150430"));
                journal.Journal().Passing(4, 4242, 150.5, 0.0, LapRecord("00042420000000"));
                journal.Journal().RecordSent(3, LapRecord("00056780000000"));
                journal.Journal().Flush();
                SetWindowPos(hLog, nullptr, 20, 20, 620, 440, SWP_NOZORDER);
                std::this_thread::sleep_for(std::chrono::milliseconds(800));
                if (!SaveWindowBitmap(hLog, shot))
                    return std::string("no picture");
                return seen + "hidden";
            }
            Click(hLog, IDCANCEL);
            seen += WaitGone(hLog) ? "hidden" : "still shown";
            return seen;
        },
        &journal.Journal());
    EXPECT_EQ(found, "Race log... resizable modeless\n"
                     "1234 first <STX>00012340000000<ETX> sent \n"
                     "1234 1:15.043 <STX>00012341150430<ETX> waiting \n"
                     "Link: up (192.168.1.50:5100)\n"
                     "Passings 2   Records sent 1   Waiting 1   Status marks 0\n"
                     "journal named\n"
                     "beside the main window\n"
                     "width kept\n"
                     "ends in an ellipsis\n"
                     "whole in its tooltip\n"
                     "hidden");
}

// "Minimum lap..." in the window menu opens its dialog on the stored minimum in seconds
// (0.000 for a file that never had one); OK with what is no minimum lap says in a box
// over the dialog what to enter and leaves the dialog open; what it takes is stored.
TEST(MainWindowWin32, MinimumLapDialogFromTheWindowMenuStoresTheMinimum)
{
    TempSettings settings;
    CAppRegistry registry(settings.Path());
    const std::string found = RunWindowWith(registry, [&]() -> std::string {
        HWND hMain = WaitForMainWindow();
        if (!hMain)
            return "no main window";
        char caption[64] = {};
        GetMenuStringA(GetSystemMenu(hMain, FALSE), IDM_MINLAP, caption, sizeof caption, MF_BYCOMMAND);
        const UINT state = GetMenuState(GetSystemMenu(hMain, FALSE), IDM_MINLAP, MF_BYCOMMAND);
        std::string seen = std::string(caption) + (state & MF_GRAYED ? " greyed\n" : " enabled\n");

        PostMessageA(hMain, WM_SYSCOMMAND, IDM_MINLAP, 0);
        HWND hDlg = WaitFor<HWND>([] { return FindOwnDialog(TEXT_MINLAP_TITLE); });
        if (!hDlg)
            return seen + "no dialog";
        HWND hField = GetDlgItem(hDlg, IDC_MINLAP_SECONDS);
        seen += TextOf(hField) + "\n";
        SendMessageA(hField, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("4000"));
        Click(hDlg, IDOK);
        seen += AnswerMessageBox() + "\n";
        seen += IsWindowVisible(hDlg) ? "still open\n" : "closed\n";
        // A comma is a decimal point.
        SendMessageA(hField, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("0,25"));
        if (const char* shot = std::getenv("VAVI_MINLAP_SCREENSHOT")) {
            // The caret after the text, as after typing it.
            SendMessageA(hField, EM_SETSEL, 4, 4);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (!SaveWindowBitmap(hDlg, shot))
                return seen + "no picture";
        }
        Click(hDlg, IDOK);
        seen += WaitGone(hDlg) ? "closed" : "still open";
        return seen;
    });
    EXPECT_EQ(found, std::string("Minimum lap... enabled\n0.000\n") + TEXT_MINLAP_REFUSED + "\nstill open\nclosed");
    int stored = -1;
    EXPECT_TRUE(registry.GetIntIfSet(kRootMiscl, kSubKeyMiscl, kKeyMinLapMs, stored));
    EXPECT_EQ(stored, 250);
}

// "Open journal folder" for a folder the journal could not make: the box says so in two
// lines, the first the same as the Linux window's, the second naming the folder, the
// system's reason and what to do.
TEST(MainWindowWin32, AJournalFolderThatCannotBeOpenedIsToldInTwoLines)
{
    TempSettings settings;
    CAppRegistry registry(settings.Path());
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH + 1, temp);
    const std::string top = std::string(temp) + "vavi_folder_" + std::to_string(GetCurrentProcessId());
    std::filesystem::create_directories(top);
    // A file where the journal's folder would have to be made.
    std::fclose(std::fopen((top + "\\state").c_str(), "w"));
    const std::string folder = top + "\\state\\VavizodudOd";
    std::string found;
    {
        CRunJournal journal(journalrig::FolderOptions(folder));
        journal.Flush();
        found = RunWindowWith(
            registry,
            [&]() -> std::string {
                HWND hMain = WaitForMainWindow();
                if (!hMain)
                    return "no main window";
                PostMessageA(hMain, WM_SYSCOMMAND, IDM_RACELOG, 0);
                HWND hLog = WaitFor<HWND>([] { return FindOwnDialog(TEXT_RACELOG_CAPTION); });
                if (!hLog)
                    return "no race log";
                Click(hLog, IDC_RACELOG_OPEN_FOLDER);
                return AnswerMessageBox();
            },
            &journal);
    }
    std::error_code ignored;
    std::filesystem::remove_all(top, ignored);
    const std::string first = "The journal's folder could not be opened.\n";
    ASSERT_EQ(found.substr(0, first.size()), first) << found;
    const std::string second = found.substr(first.size());
    const std::string named = "journal folder " + folder + ": ";
    EXPECT_EQ(second.rfind(named, 0), 0u) << second;
    const std::string then = ". Paste it into the Explorer's address bar to open it. The journal is off; this window's "
                             "journal line says why.";
    ASSERT_GT(second.size(), named.size() + then.size()) << "no reason: " << second;
    EXPECT_EQ(second.substr(second.size() - then.size()), then) << second;
}

// A transmitter port that does not exist: the box's first line is the system's own text,
// the second names the port, the system's reason and what to do.
TEST(MainWindowWin32, TransmitterPortMissingIsToldOnTwoLines)
{
    TempSettings settings;
    CAppRegistry registry(settings.Path());
    registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComPortTolTx, 250);
    const std::string found = RunWindowWith(registry, [] {
        HWND hMain = WaitForMainWindow();
        if (!hMain)
            return std::string("no main window");
        Click(hMain, IDC_START);
        return AnswerMessageBox();
    });
    const std::string first = "Cannot Open Tolvenard Port!\n";
    ASSERT_EQ(found.substr(0, first.size()), first) << found;
    const std::string second = found.substr(first.size());
    EXPECT_EQ(second.rfind("Com 250: ", 0), 0u) << second;
    EXPECT_NE(second.find("Plug the transmitter in, or choose its port with \"Set TolTX Port\"."), std::string::npos)
        << second;
}
