// The recorder's message-only window: never shown, not enumerated, reached only
// through its handle. Its own thread owns it and runs the message loop, as the
// user-interface thread does for the main window.

#include "platform/windows_api.h"

#include "platform/message_recorder.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace plat {

namespace {

const char kClassName[] = "VavizodudOdMessageRecorder";

/// A message number of the recorder's own for Flush: registered, so it cannot be one
/// that a test posts.
UINT FlushMessage()
{
    static const UINT message = RegisterWindowMessageA("VavizodudOdMessageRecorderFlush");
    return message;
}

bool RegisterWindowClass()
{
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kClassName;
    return RegisterClassExA(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

/// How long Flush waits for the window's thread; it only falls behind when the
/// machine is very busy, and a reader must not hang a test for good.
constexpr auto kFlushLimit = std::chrono::seconds(30);

}  // namespace

struct MessageRecorder::Window {
    std::thread thread;
    HWND hwnd = nullptr;
    DWORD threadId = 0;
    bool started = false;  ///< guarded by the recorder's m_mutex
};

MessageRecorder::MessageRecorder() : m_window(std::make_unique<Window>())
{
    m_window->thread = std::thread([this] {
        HWND hwnd = nullptr;
        if (FlushMessage() != 0 && RegisterWindowClass())
            hwnd = CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr),
                                   nullptr);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_window->hwnd = hwnd;
            m_window->threadId = GetCurrentThreadId();
            m_window->started = true;
            m_arrived.notify_all();
        }
        if (hwnd == nullptr)
            return;

        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (msg.hwnd != hwnd) {
                DispatchMessageA(&msg);
            } else if (msg.message == FlushMessage()) {
                Flushed(msg.wParam);
            } else {
                Record(Entry{msg.message, msg.wParam, msg.lParam});
            }
        }
        DestroyWindow(hwnd);
    });

    std::unique_lock<std::mutex> lock(m_mutex);
    m_arrived.wait(lock, [this] { return m_window->started; });
    if (m_window->hwnd == nullptr) {
        lock.unlock();
        m_window->thread.join();
        throw std::runtime_error("MessageRecorder: cannot create its message-only window");
    }
}

MessageRecorder::~MessageRecorder()
{
    // The queue holds at most 10000 messages; while a flood fills it, the loop is
    // emptying it, so the quit message gets in soon.
    while (!PostThreadMessageA(m_window->threadId, WM_QUIT, 0, 0))
        ::Sleep(1);
    m_window->thread.join();
}

NotifyHandle MessageRecorder::Handle() const
{
    return m_window->hwnd;
}

void MessageRecorder::Flush() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint64_t ticket = ++m_flushTickets;
    lock.unlock();
    // The thread's queue is one line: whatever was posted before this is taken first.
    if (!PostMessageA(m_window->hwnd, FlushMessage(), static_cast<WPARAM>(ticket), 0))
        return;  // a full queue: the snapshot shows what has arrived so far
    lock.lock();
    m_arrived.wait_for(lock, kFlushLimit, [&] { return m_flushedTicket >= ticket; });
}

void MessageRecorder::Record(const Entry& entry)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
        m_arrived.notify_all();
    }
    Arrived(entry.message);
}

void MessageRecorder::Flushed(std::uint64_t ticket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (ticket > m_flushedTicket)
        m_flushedTicket = ticket;
    m_arrived.notify_all();
}

}  // namespace plat
