#pragma once
// The little the bridge needs from the operating system beyond standard C++:
// threads that start suspended and are joined with a bound, process-wide named
// manual-reset events, messages posted to a notify target without waiting, Sleep, and
// the process itself: how it ends at once and whether it was given arguments.
//
// One header for every platform: platform_posix.cpp implements it over the C++
// standard library and POSIX, platform_win32.cpp over the Win32 calls themselves.
//
// Threading contract: every function here may be called from any thread. A handle
// must not be closed while another thread is still using that same handle.

#include <cstdint>
#include <string>

#if defined(_WIN32)
// Files that need <windows.h> as well include platform/windows_api.h for it.
#undef PostMessage
#undef CreateEvent
// HWND itself, without pulling <windows.h> into every caller.
struct HWND__;  // NOLINT(bugprone-reserved-identifier): the tag <windows.h> gives HWND
#endif

namespace plat {

/// Result of a bounded wait.
enum class WaitResult { Signalled, Timeout, Failed };

/// Wait without a limit.
constexpr unsigned kInfinite = 0xFFFFFFFFu;

// ---- threads ----------------------------------------------------------------

struct ThreadObject;
/// Opaque thread handle; null when there is none.
using ThreadHandle = ThreadObject*;
/// Thread entry; its result becomes the thread's exit code.
using ThreadProc = unsigned (*)(void* arg);

/// Creates a thread that does not run `proc` until ResumeThread: the system thread
/// exists at once and waits. Null on failure (`proc` null, no resources).
ThreadHandle BeginThreadSuspended(ThreadProc proc, void* arg);
/// Lets a suspended thread run. False for a null handle, a thread already resumed,
/// or one abandoned before it was resumed.
bool ResumeThread(ThreadHandle thread);
/// Waits up to `ms` milliseconds (0: test only, kInfinite: no limit) for the thread
/// to end, that is for `proc` to return. Failed for a null handle.
WaitResult WaitForThread(ThreadHandle thread, unsigned ms);
/// Gives up on a thread that did not end in time, where Win32 code would call
/// TerminateThread. A thread cannot be killed safely (on POSIX not at all; on Windows a
/// thread killed while it holds a lock, the C runtime's heap lock or SQLite's mutex
/// hangs the whole process later): this records `exitCode` as the thread's exit code
/// and marks it abandoned. The thread itself runs on until it returns; its owner must
/// keep everything the thread uses alive until then (WaitForThread with kInfinite still
/// works on an abandoned thread). On Windows a synchronous I/O call the thread is
/// blocked in is cancelled, so that it can come back and see why it should end. A
/// thread that was never resumed really ends, without calling `proc`. False for a null
/// handle or a thread that has already ended (its own exit code is kept).
bool AbandonThread(ThreadHandle thread, unsigned exitCode);
/// True and the exit code once the thread has ended or was abandoned.
bool GetExitCodeThread(ThreadHandle thread, unsigned* exitCode);
/// Releases the handle; null is ignored. A thread that is still running is detached
/// and keeps its own reference to the thread object, so closing never touches freed
/// memory. A thread that was never resumed ends without calling `proc`.
void CloseThreadHandle(ThreadHandle thread);
/// Closes `thread` once it has ended, waiting up to `ms` for that, and sets it null.
/// True when it holds no thread afterwards (also when it held none); false, the handle
/// kept, while the thread still runs.
inline bool CloseThreadWhenEnded(ThreadHandle& thread, unsigned ms)
{
    if (thread == nullptr)
        return true;
    if (WaitForThread(thread, ms) != WaitResult::Signalled)
        return false;
    CloseThreadHandle(thread);
    thread = nullptr;
    return true;
}
/// A process-unique, non-zero number naming the thread (never reused in the process).
int HandleValue(ThreadHandle thread);

// ---- named events -----------------------------------------------------------

struct EventObject;
using EventHandle = EventObject*;

/// Creates the event named `name`, or opens it when an event of that name already
/// exists in the process (then `manualReset` and `initialState` are ignored). Names
/// belong to the process: another process using the same name has an event of its own.
/// An empty or null name makes an unnamed event. Each call returns a handle of its own.
/// Null on failure.
EventHandle CreateEvent(const char* name, bool manualReset, bool initialState);
/// Signals the event: a manual-reset event wakes every waiter and stays signalled, an
/// auto-reset event lets exactly one wait succeed. False for a null handle.
bool SetEvent(EventHandle event);
/// False for a null handle.
bool ResetEvent(EventHandle event);
/// Waits up to `ms` milliseconds (0: test only, kInfinite: no limit) for the event to
/// be signalled. An auto-reset event is reset by a successful wait. Failed for null.
WaitResult WaitForEvent(EventHandle event, unsigned ms);
/// Releases this handle; null is ignored. The event goes away with its last handle,
/// so a later CreateEvent of the same name makes a fresh one.
void CloseEvent(EventHandle event);

#if defined(_WIN32)
/// A kernel HANDLE's value: WaitForMultipleObjects takes it beside a device's.
using EventWaitObject = void*;
constexpr EventWaitObject kNoWaitObject = nullptr;
#else
/// A descriptor that poll() finds readable exactly while the event is signalled.
using EventWaitObject = int;
constexpr EventWaitObject kNoWaitObject = -1;
#endif
/// The system object of a manual-reset `event`, for one wait on it and on a device
/// together (a reader waiting for bytes or its stop request). Made on the first call
/// and kept with the event until its last handle is closed, so a caller that minds its
/// descriptors makes it early. kNoWaitObject for a null handle, an auto-reset event
/// (a wait beside a device could not consume its signal) and when the system gives
/// none. Windows cannot tell an auto-reset event and gives its handle: pass none there.
EventWaitObject WaitObjectOf(EventHandle event);

// ---- posted messages --------------------------------------------------------

#if defined(_WIN32)
/// A window: the main window, or a hidden message-only window in tests. Messages
/// arrive through its thread's message queue.
using NotifyHandle = HWND__*;
#else
/// Something that accepts posted messages: the main window, or a recorder in tests.
/// Post must not block on the receiver and must keep the order of messages posted
/// from one thread.
class NotifyTarget {
public:
    virtual ~NotifyTarget() = default;
    virtual void Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};
using NotifyHandle = NotifyTarget*;
#endif

/// Posts without waiting, in order with the other messages posted from the same
/// thread. False when the target is null or does not take the message (a window
/// that is gone, a full message queue).
bool PostMessage(NotifyHandle target, unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

// ---- time -------------------------------------------------------------------

/// Sleeps at least `ms` milliseconds, also when signals interrupt the sleep or the
/// system's timer would wake it a little early. 0 gives up the rest of the time slice.
/// Like every bounded wait here it ends about a millisecond after its time at most, on
/// Windows too, where a plain timed wait ends only on the next 15.6 ms timer tick.
void Sleep(unsigned ms);

// ---- the process --------------------------------------------------------------

/// Ends the process at once with `exitCode`: no destructor, no exit handler and no
/// library clean-up runs, so nothing can wait on a thread that is stuck or on a lock it
/// holds. Whatever must outlive the process (the settings) is saved before.
[[noreturn]] void EndProcessNow(unsigned exitCode);
/// The process was started with arguments after its name (/proc/self/cmdline on Linux,
/// GetCommandLineW on Windows); readable during static initialisation, before main.
bool ProgramHasArguments();

}  // namespace plat
