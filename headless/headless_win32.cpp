// The bridge without a window on Windows. VavizodudOd.exe is made for the window and has
// no console of its own: started from a command prompt it attaches to the prompt's
// console, where Ctrl+C, Ctrl+Break and closing the console ask for a clean end. The
// engine posts to a hidden top-level window of the program's own, never shown; being a
// top-level window it also hears the session's end (WM_QUERYENDSESSION, WM_ENDSESSION),
// which a message-only window would not, and a polite request to close the program's
// windows (taskkill without /f sends WM_CLOSE).

#include "headless/headless.h"

#include "platform/windows_api.h"
#include <io.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "app/program_texts.h"
#include "app/version.h"
#include "headless/headless_bridge.h"
#include "links/sockets_startup.h"
#include "platform/files.h"
#include "settings/reg_file.h"

namespace {

const char kClassName[] = "VavizodudOdHeadless";

/// A request to end, posted to the window; wParam says from where (StopReason).
constexpr UINT WM_HEADLESS_STOP = WM_APP + 1;
/// The engine's messages (WM_CROSS_RECEIVED and those after it).
constexpr UINT kFirstEngineMessage = WM_CROSS_RECEIVED;
constexpr UINT kLastEngineMessage = WM_CROSS_RECEIVED + 15;

enum StopReason : WPARAM { kCtrlC, kCtrlBreak, kConsoleClosed, kCloseRequest, kSystemEnds };

const char* StopReasonText(WPARAM reason)
{
    switch (reason) {
    case kCtrlC: return "Ctrl+C";
    case kCtrlBreak: return "Ctrl+Break";
    case kConsoleClosed: return "the console was closed";
    case kCloseRequest: return "asked to close";
    default: return "the system ends";
    }
}

// Windows ends the process about 5 s after a console is closed, and when the session
// ends as soon as WM_ENDSESSION has been answered: the records still waiting get less
// time then, so that the end itself still fits.
constexpr unsigned kHurriedSendMs = 1000;
constexpr DWORD kConsoleCloseWaitMs = 4500;

class CHeadlessHost;
/// The run's host while a console handler may use it; the lock keeps a handler that has
/// just found it from using it as it goes away.
std::mutex g_hostLock;
CHeadlessHost* g_host = nullptr;
/// Set once the run has ended: a console handler that waits for it may return then.
/// Never closed, since such a handler may still be waiting on it as the process ends.
HANDLE g_hEnded = nullptr;

class CHeadlessHost : public IHeadlessHost {
public:
    explicit CHeadlessHost(std::string program) : m_errors(std::move(program))
    {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &CHeadlessHost::WindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kClassName;
        if (RegisterClassExA(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return;
        // A pop-up that is never shown: no taskbar button, nothing on the screen.
        m_hWnd = CreateWindowExA(0, kClassName, "VavizodudOd", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        if (m_hWnd != nullptr)
            SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    ~CHeadlessHost() override
    {
        if (m_hWnd != nullptr)
            DestroyWindow(m_hWnd);
    }

    bool Created() const { return m_hWnd != nullptr; }
    void SetBridge(CHeadlessBridge* bridge) { m_pBridge = bridge; }

    /// Any thread.
    void RequestStop(WPARAM reason)
    {
        if (m_pBridge != nullptr)
            m_pBridge->RequestStop(StopReasonText(reason));
        PostMessageA(m_hWnd, WM_HEADLESS_STOP, reason, 0);
    }

    plat::NotifyHandle NotifyTarget() override { return m_hWnd; }

    HeadlessEvent Wait(unsigned ms) override
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                HeadlessEvent event;
                if (msg.hwnd == m_hWnd && msg.message >= kFirstEngineMessage && msg.message <= kLastEngineMessage) {
                    event.kind = HeadlessEvent::Kind::EngineMessage;
                    event.message = msg.message;
                    return event;
                }
                if (msg.hwnd == m_hWnd && msg.message == WM_HEADLESS_STOP) {
                    event.kind = HeadlessEvent::Kind::Stop;
                    event.why = StopReasonText(msg.wParam);
                    if (msg.wParam == kConsoleClosed)
                        event.nSendMs = kHurriedSendMs;
                    return event;
                }
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            DWORD wait = INFINITE;
            if (ms != plat::kInfinite) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count();
                if (left <= 0)
                    return {};
                wait = static_cast<DWORD>(left);
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT);
        }
    }

    void Say(const std::string& line) override { m_errors.Say(line); }

    std::string PortName(int port) override { return "COM" + std::to_string(port); }

    // No settings tool comes with the program on Windows: the window makes the file.
    std::string HowToMakeSettings(const std::string&) override
    {
        return "by starting VavizodudOd once without --headless, setting it up there and pressing EXIT";
    }

private:
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* host = reinterpret_cast<CHeadlessHost*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
        switch (message) {
        case WM_CLOSE:
            if (host != nullptr)
                host->RequestStop(kCloseRequest);
            return 0;
        case WM_QUERYENDSESSION: return TRUE;
        case WM_ENDSESSION:
            // The process may be ended as soon as this returns: the run ends here.
            if (wParam && host != nullptr && host->m_pBridge != nullptr)
                host->m_pBridge->EndNow(StopReasonText(kSystemEnds), kHurriedSendMs);
            return 0;
        default: return DefWindowProcA(hWnd, message, wParam, lParam);
        }
    }

    CStderrPrinter m_errors;
    HWND m_hWnd = nullptr;
    CHeadlessBridge* m_pBridge = nullptr;
};

BOOL WINAPI OnConsoleControl(DWORD type)
{
    const WPARAM reason = type == CTRL_C_EVENT ? kCtrlC : type == CTRL_BREAK_EVENT ? kCtrlBreak : kConsoleClosed;
    {
        std::lock_guard<std::mutex> lock(g_hostLock);
        if (g_host == nullptr)
            return FALSE;
        g_host->RequestStop(reason);
    }
    // The console is closing (or, for a service, the session ends): the process is ended
    // when this returns, so it returns once the run has ended, or nearly at the system's
    // limit.
    if (reason == kConsoleClosed)
        WaitForSingleObject(g_hEnded, kConsoleCloseWaitMs);
    return TRUE;
}

bool Usable(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

long WriteSomeToStream(std::FILE* stream, const char* bytes, std::size_t length)
{
    // At most 1 MiB a write: _write takes an unsigned count.
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(length, 1u << 20));
    return _write(_fileno(stream), bytes, chunk);
}

bool AttachToStartingConsole()
{
    // What the starter gave (a redirection to a file, a pipe) stays where it goes.
    const bool outGiven = Usable(GetStdHandle(STD_OUTPUT_HANDLE));
    const bool errGiven = Usable(GetStdHandle(STD_ERROR_HANDLE));
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return GetLastError() == ERROR_ACCESS_DENIED;  // already attached to one
    if (!outGiven && std::freopen("CONOUT$", "w", stdout) == nullptr)
        return false;
    if (!errGiven && std::freopen("CONOUT$", "w", stderr) == nullptr)
        return false;
    return true;
}

int RunHeadless(const std::string& program, const std::optional<std::string>& web)
{
    CHeadlessHost host(program);
    if (!host.Created()) {
        host.Say("cannot make the window the bridge's messages go to (error " + std::to_string(GetLastError()) + ")");
        return 1;
    }
    if (!StartSockets()) {
        host.Say(TEXT_IDP_SOCKETS_INIT_FAILED);
        return 1;
    }

    const std::string executable = plat::files::ExecutablePath();
    const std::string requested = executable.empty() ? std::string() : SettingsFileNameFor(executable);
    int status = kHeadlessCannotWork;
    {
        CAppRegistry settings(requested, SettingsAccess::ReadOnly);
        const CRegFile& file = settings.RegFile();
        const std::string settingsName = !file.Path().empty()            ? file.Path()
                                         : !file.LoadErrorPath().empty() ? file.LoadErrorPath()
                                                                         : requested;
        if (SettingsServeARun(settings, settingsName, host)) {
            CHeadlessBridge bridge(settings, settingsName, host, UserJournalOptions(VAVI_VERSION_TEXT), web);
            host.SetBridge(&bridge);
            g_hEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            {
                std::lock_guard<std::mutex> lock(g_hostLock);
                g_host = &host;
            }
            // A program started with "start /b" inherits Ctrl+C ignored; here it is wanted.
            SetConsoleCtrlHandler(nullptr, FALSE);
            SetConsoleCtrlHandler(OnConsoleControl, TRUE);
            status = bridge.Run();
            // From here a console's Ctrl+C ends the process the usual way again.
            SetConsoleCtrlHandler(OnConsoleControl, FALSE);
            {
                std::lock_guard<std::mutex> lock(g_hostLock);
                g_host = nullptr;
            }
            SetEvent(g_hEnded);
            host.SetBridge(nullptr);
        }
    }
    StopSockets();
    return status;
}
