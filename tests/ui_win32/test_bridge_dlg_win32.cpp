// The Windows main window while "Start" waits for a decoder that does not answer: it
// answers the messages other programs send it (what Windows asks a window before it
// marks it "Not Responding" and offers to end it), drops the keys meanwhile, then goes
// on as always; closed meanwhile, it ends at once. The window runs its own loop on this
// test's main thread; a driver thread acts as the system and the user would.

#include "platform/windows_api.h"

#include "device_rig.h"
#include "links/tcp_rules.h"
#include "settings/app_registry.h"
#include "ui/common/resource.h"
#include "ui/win32/bridge_dlg.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTxPort = 235;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

/// A window of this process other than `hMain`, of the dialog class, that the thread
/// of `hMain` owns: a message box the window shows.
HWND FindBox(HWND hMain)
{
    struct Search {
        HWND hMain;
        HWND hFound;
    } search{hMain, nullptr};
    EnumThreadWindows(
        GetWindowThreadProcessId(hMain, nullptr),
        [](HWND hWnd, LPARAM lParam) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(lParam);
            char className[32] = {};
            GetClassNameA(hWnd, className, sizeof className);
            if (hWnd != s.hMain && std::string(className) == "#32770") {
                s.hFound = hWnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.hFound;
}

/// Sends WM_NULL with a 1 s limit, as the system does; how long the answer took, or -1
/// when none came within the limit.
long long AnswerMs(HWND hWnd)
{
    const Clock::time_point start = Clock::now();
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(hWnd, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &result))
        return -1;
    return MsSince(start);
}

class BridgeWindowTest : public ::testing::Test {
protected:
    BridgeWindowTest()
    {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_INTERNET_CLASSES};
        InitCommonControlsEx(&controls);
        std::random_device random;
        m_dir = std::filesystem::temp_directory_path() / ("vavi-dlg-win32-" + std::to_string(random()));
        std::filesystem::create_directories(m_dir);
        m_registry = std::make_unique<CAppRegistry>((m_dir / "VavizodudOd.TOL").string());
        m_ports.Link(kTxPort, m_tx.SlaveName());
        Set(kKeyComPortTolTx, kTxPort);
        Set(kKeyComType, 0);
        Set(kKeyProtocolType, 3);
        m_registry->SetString(kRootMiscl, kSubKeyMiscl, kKeyIPAddress, "127.0.0.1");
        Set(kKeyIPPort, m_silent.Port());
    }
    ~BridgeWindowTest() override
    {
        SetTcpConnectBoundMs(0);
        m_registry.reset();
        std::error_code error;
        std::filesystem::remove_all(m_dir, error);
    }

    void Set(const char* key, int value) { m_registry->SetInt(kRootMiscl, kSubKeyMiscl, key, value); }

    /// Runs the window on this thread and `drive` on another with the window's handle.
    INT_PTR RunWindow(const std::function<void(HWND)>& drive)
    {
        CBridgeDlg dlg(*m_registry);
        std::thread driver([&] {
            HWND hWnd = nullptr;
            const Clock::time_point start = Clock::now();
            while (!(hWnd = FindWindowA("#32770", TEXT_APP_TITLE)) && MsSince(start) < 10000)
                Sleep(10);
            if (hWnd == nullptr) {
                ADD_FAILURE() << "the window did not come";
                return;
            }
            drive(hWnd);
        });
        const INT_PTR result = dlg.DoModal();
        driver.join();
        return result;
    }

    static void ClickStart(HWND hWnd)
    {
        PostMessageA(hWnd, WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hWnd, IDC_START)));
    }

    std::filesystem::path m_dir;
    std::unique_ptr<CAppRegistry> m_registry;
    rig::PortsFolder m_ports;
    rig::Pty m_tx;
    rig::SilentTcpPeer m_silent;
};

// The connect's bound shortened to 3 s: all along the wait the window answers within
// 1 s, an Enter pressed meanwhile is dropped, and then "Initialization Failed! ..." comes
// over it as always.
TEST_F(BridgeWindowTest, StartAgainstASilentDecoderAnswersAndTakesNoInput)
{
    SetTcpConnectBoundMs(3000);
    std::vector<long long> answers;
    std::string boxText;
    bool bDisabledMeanwhile = false;
    bool bStillThereAfter = false;
    bool bEnabledAfter = false;
    const INT_PTR result = RunWindow([&](HWND hWnd) {
        ClickStart(hWnd);
        Sleep(300);
        bDisabledMeanwhile = !IsWindowEnabled(hWnd);
        PostMessageA(hWnd, WM_KEYDOWN, VK_RETURN, 0);
        PostMessageA(hWnd, WM_KEYUP, VK_RETURN, 0);
        HWND hBox = nullptr;
        const Clock::time_point start = Clock::now();
        while (!(hBox = FindBox(hWnd)) && MsSince(start) < 15000) {
            answers.push_back(AnswerMs(hWnd));
            Sleep(200);
        }
        if (hBox != nullptr) {
            char text[256] = {};
            GetDlgItemTextA(hBox, 0xFFFF, text, sizeof text);
            boxText = text;
            PostMessageA(hBox, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
        while (FindBox(hWnd) && MsSince(start) < 20000)
            Sleep(20);
        bStillThereAfter = IsWindow(hWnd) != FALSE;
        bEnabledAfter = IsWindowEnabled(hWnd) != FALSE;
        PostMessageA(hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });

    EXPECT_EQ(result, IDOK);
    ASSERT_FALSE(answers.empty());
    for (long long ms : answers)
        EXPECT_GE(ms, 0) << "a sent message got no answer within 1 s";
    EXPECT_LT(*std::max_element(answers.begin(), answers.end()), 1000);
    EXPECT_GE(answers.size(), 5u) << "the wait was shorter than expected";
    EXPECT_TRUE(bDisabledMeanwhile) << "the window took input while it waited";
    EXPECT_EQ(boxText, "Initialization Failed! Please Check Settings and Equipment.");
    EXPECT_TRUE(bStillThereAfter) << "the Enter pressed during the wait ended the window";
    EXPECT_TRUE(bEnabledAfter);
}

// Closed while the start waits for a decoder that does not answer, with the full 21 s
// connect bound: the window ends at once and shows no box.
TEST_F(BridgeWindowTest, ClosedWhileStartWaitsEndsAtOnce)
{
    long long closedInMs = -1;
    bool bBoxSeen = false;
    const INT_PTR result = RunWindow([&](HWND hWnd) {
        ClickStart(hWnd);
        Sleep(500);
        const Clock::time_point start = Clock::now();
        PostMessageA(hWnd, WM_CLOSE, 0, 0);
        while (IsWindow(hWnd) && MsSince(start) < 30000) {
            // A box would keep the window's loop, and this test, waiting: answered.
            if (HWND hBox = FindBox(hWnd)) {
                bBoxSeen = true;
                PostMessageA(hBox, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            }
            Sleep(10);
        }
        closedInMs = MsSince(start);
    });

    EXPECT_EQ(result, IDCANCEL);
    EXPECT_GE(closedInMs, 0);
    EXPECT_LT(closedInMs, 1000);
    EXPECT_FALSE(bBoxSeen);
}

}  // namespace
