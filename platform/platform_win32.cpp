// Win32 implementation of the platform layer: the kernel's own threads, events and
// waits, and PostMessageA to a window.

#include "platform/windows_api.h"
#include <mmsystem.h>
#include <process.h>

#include "platform/platform.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

static_assert(std::is_same_v<HWND, plat::NotifyHandle>, "a window handle is the notify target");
static_assert(plat::kInfinite == INFINITE, "kInfinite is passed on as INFINITE");

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

// Windows 10 1803 and later; older headers lack the flag.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

/// Whether this Windows makes high-resolution waitable timers; cleared for good the
/// first time it refuses one.
std::atomic<bool> g_highResolutionTimers{true};

/// Waits for `handle` (null: only the time) for `wait`, rounded up to the kernel's
/// 100 ns units. A plain timed wait ends on the system's timer tick, every 15.6 ms
/// by default, so a 20 ms cycle would take two ticks, 31 ms. A high-resolution
/// waitable timer ends within about half a millisecond of its time whatever the tick,
/// and asks nothing of the rest of the system. Where Windows has none (before 1803),
/// the tick is raised to 1 ms for the wait alone and put back right after it.
DWORD WaitPrecisely(HANDLE handle, Clock::duration wait)
{
    const LONGLONG units = (std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count() + 99) / 100;
    if (g_highResolutionTimers.load(std::memory_order_relaxed)) {
        HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                              TIMER_MODIFY_STATE | SYNCHRONIZE);
        if (timer != nullptr) {
            LARGE_INTEGER due;
            due.QuadPart = -units;  // negative: relative to now
            DWORD result = WAIT_FAILED;
            if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
                const HANDLE both[2] = {handle, timer};
                // The handle comes first: signalled together, the handle wins.
                result = handle == nullptr ? WaitForSingleObject(timer, INFINITE)
                                           : WaitForMultipleObjects(2, both, FALSE, INFINITE);
                if (result == (handle == nullptr ? WAIT_OBJECT_0 : WAIT_OBJECT_0 + 1))
                    result = WAIT_TIMEOUT;
            }
            CloseHandle(timer);
            if (result != WAIT_FAILED)
                return result;
        } else if (GetLastError() == ERROR_INVALID_PARAMETER) {
            g_highResolutionTimers.store(false, std::memory_order_relaxed);
        }
    }
    const DWORD ms = static_cast<DWORD>((units + 9999) / 10000);
    const bool raised = timeBeginPeriod(1) == TIMERR_NOERROR;
    DWORD result = WAIT_TIMEOUT;
    if (handle == nullptr)
        ::Sleep(ms);
    else
        result = WaitForSingleObject(handle, ms);
    if (raised)
        timeEndPeriod(1);
    return result;
}

/// Waits up to `ms` for `handle` (null: sleeps), never less: whatever ends a timed
/// wait may end it a fraction of a millisecond before the time asked for as the
/// performance counter (steady_clock) sees it, and the header promises lower bounds,
/// so what is left is waited again.
DWORD WaitAtLeast(HANDLE handle, unsigned ms)
{
    if (handle == nullptr && (ms == 0 || ms == kInfinite)) {
        ::Sleep(ms);
        return WAIT_TIMEOUT;
    }
    if (ms == 0 || ms == kInfinite)
        return WaitForSingleObject(handle, ms);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
        const DWORD result = WaitPrecisely(handle, deadline - now);
        if (result != WAIT_TIMEOUT)
            return result;
    }
    return WAIT_TIMEOUT;
}

WaitResult ToWaitResult(DWORD result)
{
    switch (result) {
    case WAIT_OBJECT_0: return WaitResult::Signalled;
    case WAIT_TIMEOUT: return WaitResult::Timeout;
    default: return WaitResult::Failed;
    }
}

bool HasEnded(HANDLE thread)
{
    return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

}  // namespace

// ---- threads ----------------------------------------------------------------

namespace {

/// What the new thread reads when it starts. It has a reference of its own, because
/// the handle may be closed while the thread still runs.
struct ThreadStart {
    ThreadProc proc = nullptr;
    void* arg = nullptr;
    std::atomic<bool> cancelled{false};  ///< ended before it was resumed: skip proc
};

unsigned __stdcall ThreadEntry(void* param)
{
    const std::unique_ptr<std::shared_ptr<ThreadStart>> start(static_cast<std::shared_ptr<ThreadStart>*>(param));
    ThreadStart& s = **start;
    if (s.cancelled.load())
        return 0;
    return s.proc(s.arg);
}

// Handle values name events across threads, so one must never come back for a later
// thread. Kernel handle values are reused as soon as a handle is closed, and an exit
// event left signalled by an abandoned thread would then stop the next thread at once.
std::atomic<int> g_nextHandleValue{1};

/// A never-resumed thread that was cancelled only runs ThreadEntry's first lines; this
/// bounds the wait for it in case the loader keeps it waiting.
constexpr DWORD kCancelledThreadExitMs = 5000;

}  // namespace

struct ThreadObject {
    HANDLE handle = nullptr;
    int value = 0;
    std::shared_ptr<ThreadStart> start;

    std::mutex mutex;
    bool resumed = false;  ///< ResumeThread has run, by the owner or to cancel it
    bool fixedCode = false;  ///< abandoned: exitCode stays whatever the thread returns
    unsigned exitCode = 0;
};

ThreadHandle BeginThreadSuspended(ThreadProc proc, void* arg)
{
    if (proc == nullptr)
        return nullptr;
    std::unique_ptr<ThreadObject> object;
    std::unique_ptr<std::shared_ptr<ThreadStart>> param;
    try {
        object = std::make_unique<ThreadObject>();
        object->start = std::make_shared<ThreadStart>();
        object->start->proc = proc;
        object->start->arg = arg;
        param = std::make_unique<std::shared_ptr<ThreadStart>>(object->start);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    unsigned id = 0;
    const std::uintptr_t handle = _beginthreadex(nullptr, 0, ThreadEntry, param.get(), CREATE_SUSPENDED, &id);
    if (handle == 0)
        return nullptr;
    static_cast<void>(param.release());  // the thread owns it now
    object->handle = reinterpret_cast<HANDLE>(handle);
    object->value = g_nextHandleValue.fetch_add(1);
    return object.release();
}

bool ResumeThread(ThreadHandle thread)
{
    if (thread == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(thread->mutex);
    if (thread->resumed)
        return false;
    if (::ResumeThread(thread->handle) == static_cast<DWORD>(-1))
        return false;
    thread->resumed = true;
    return true;
}

WaitResult WaitForThread(ThreadHandle thread, unsigned ms)
{
    if (thread == nullptr)
        return WaitResult::Failed;
    return ToWaitResult(WaitAtLeast(thread->handle, ms));
}

// ::TerminateThread is never called. It would end the thread wherever it is: holding
// the channel lock (every later Enqueue and Close waits on it), the C runtime's heap
// lock (the next allocation anywhere in the process hangs), SQLite's connection mutex
// (the next start hangs in ClearLapTable), or inside winpthreads; its stack and C++
// objects are not released either. A hung process would lose every later passing,
// while an abandoned thread only holds up the next start until it comes back.
bool AbandonThread(ThreadHandle thread, unsigned exitCode)
{
    if (thread == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(thread->mutex);
    if (HasEnded(thread->handle))
        return false;
    if (!thread->resumed) {
        // Never ran: let it run just far enough to return without calling proc.
        thread->start->cancelled.store(true);
        thread->resumed = true;
        ::ResumeThread(thread->handle);
    } else if (thread->fixedCode) {
        return true;  // the first code given stays, as after a real kill
    } else {
        // A thread blocked in a synchronous read or write (a serial driver that
        // ignores its timeouts) comes back with ERROR_OPERATION_ABORTED.
        CancelSynchronousIo(thread->handle);
    }
    thread->fixedCode = true;
    thread->exitCode = exitCode;
    return true;
}

bool GetExitCodeThread(ThreadHandle thread, unsigned* exitCode)
{
    if (thread == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(thread->mutex);
    unsigned code = thread->exitCode;
    if (!thread->fixedCode) {
        DWORD real = 0;
        // STILL_ACTIVE is also a code a thread may return, so ask the handle itself.
        if (!HasEnded(thread->handle) || !::GetExitCodeThread(thread->handle, &real))
            return false;
        code = real;
    }
    if (exitCode != nullptr)
        *exitCode = code;
    return true;
}

void CloseThreadHandle(ThreadHandle thread)
{
    if (thread == nullptr)
        return;
    std::unique_ptr<ThreadObject> object(thread);
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> lock(object->mutex);
        if (!object->resumed) {
            // Nobody can resume it any more: let it end without calling proc.
            object->start->cancelled.store(true);
            object->resumed = true;
            cancelled = ::ResumeThread(object->handle) != static_cast<DWORD>(-1);
        }
    }
    if (cancelled)
        WaitForSingleObject(object->handle, kCancelledThreadExitMs);
    // A thread still running keeps running; only this handle goes.
    CloseHandle(object->handle);
}

int HandleValue(ThreadHandle thread)
{
    return thread == nullptr ? 0 : thread->value;
}

// ---- named events -----------------------------------------------------------

struct EventObject {
    HANDLE handle = nullptr;
};

EventHandle CreateEvent(const char* name, bool manualReset, bool initialState)
{
    // Kernel names are shared by every process of the session. Two bridges running at
    // once number their threads alike, and one's "TolTxExit1" must not stop the
    // other's reader, so the process id keeps each process's names its own.
    char scoped[MAX_PATH];
    const char* kernelName = nullptr;
    if (name != nullptr && *name != '\0') {
        const int length = std::snprintf(scoped, sizeof scoped, "%s.%lu", name, GetCurrentProcessId());
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof scoped)
            return nullptr;
        kernelName = scoped;
    }
    auto* event = new (std::nothrow) EventObject;
    if (event == nullptr)
        return nullptr;
    // Opening an existing event keeps its kind and state, as the header asks.
    event->handle = CreateEventA(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, kernelName);
    if (event->handle == nullptr) {
        delete event;
        return nullptr;
    }
    return event;
}

bool SetEvent(EventHandle event)
{
    return event != nullptr && ::SetEvent(event->handle) != FALSE;
}

bool ResetEvent(EventHandle event)
{
    return event != nullptr && ::ResetEvent(event->handle) != FALSE;
}

WaitResult WaitForEvent(EventHandle event, unsigned ms)
{
    if (event == nullptr)
        return WaitResult::Failed;
    return ToWaitResult(WaitAtLeast(event->handle, ms));
}

void CloseEvent(EventHandle event)
{
    if (event == nullptr)
        return;
    CloseHandle(event->handle);
    delete event;
}

EventWaitObject WaitObjectOf(EventHandle event)
{
    // Every event here is a kernel event already. Whether it resets itself the kernel
    // does not say, so an auto-reset one is the caller's to keep away from here.
    return event == nullptr ? kNoWaitObject : event->handle;
}

// ---- posted messages --------------------------------------------------------

bool PostMessage(NotifyHandle target, unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    // PostMessageA with no window posts to the calling thread's own queue instead.
    if (target == nullptr)
        return false;
    return PostMessageA(target, message, wParam, lParam) != FALSE;
}

// ---- time -------------------------------------------------------------------

void Sleep(unsigned ms)
{
    WaitAtLeast(nullptr, ms);
}

// ---- the process --------------------------------------------------------------

void EndProcessNow(unsigned exitCode)
{
    // Not ExitProcess: it ends the other threads wherever they are and then runs every
    // DLL's detach code and the C runtime's exit handlers on this thread, which hang on
    // a loader, heap or runtime lock one of the ended threads held.
    ::TerminateProcess(::GetCurrentProcess(), exitCode);
    // TerminateProcess returns only to a process it could not end.
    for (;;)
        ::Sleep(INFINITE);
}

bool ProgramHasArguments()
{
    // The program's name is read as the C runtime reads argv[0]: up to the closing quote
    // when it begins with one, else up to the first blank.
    const wchar_t* rest = ::GetCommandLineW();
    if (*rest == L'"') {
        ++rest;
        while (*rest != L'\0' && *rest != L'"')
            ++rest;
        if (*rest == L'"')
            ++rest;
    } else {
        while (*rest != L'\0' && *rest != L' ' && *rest != L'\t')
            ++rest;
    }
    while (*rest == L' ' || *rest == L'\t')
        ++rest;
    return *rest != L'\0';
}

}  // namespace plat
