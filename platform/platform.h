#pragma once
// The little the bridge needs from the operating system beyond standard C++:
// threads that start suspended and are joined with a bound, process-wide named
// manual-reset events, messages posted to a notify target without waiting, and Sleep.
//
// Threading contract: every function here may be called from any thread. A handle
// must not be closed while another thread is still using that same handle.

#include <cstdint>
#include <string>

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

/// Creates a thread that does not run `proc` until ResumeThread. Null on failure.
ThreadHandle BeginThreadSuspended(ThreadProc proc, void* arg);
/// Lets a suspended thread run. False for a null handle or a thread already resumed.
bool ResumeThread(ThreadHandle thread);
/// Waits up to `ms` milliseconds (kInfinite: no limit) for the thread to end.
WaitResult WaitForThread(ThreadHandle thread, unsigned ms);
/// There is no safe way to kill a thread on POSIX: this records `exitCode` as the
/// thread's exit code and marks it abandoned. The thread itself runs on until it
/// returns; its owner must keep everything the thread uses alive until then
/// (WaitForThread with kInfinite still works on an abandoned thread).
bool TerminateThread(ThreadHandle thread, unsigned exitCode);
/// True and the exit code once the thread has ended or was terminated.
bool GetExitCodeThread(ThreadHandle thread, unsigned* exitCode);
/// Releases the handle. A thread that is still running is detached and keeps its
/// own reference to the thread object, so closing never touches freed memory.
void CloseThreadHandle(ThreadHandle thread);
/// A process-unique, non-zero number naming the thread (never reused in the process).
int HandleValue(ThreadHandle thread);

// ---- named events -----------------------------------------------------------

struct EventObject;
using EventHandle = EventObject*;

/// Creates the event named `name`, or opens it when an event of that name already
/// exists in the process (then `manualReset` and `initialState` are ignored).
/// An empty or null name makes an unnamed event. Each call returns a handle of its own.
EventHandle CreateEvent(const char* name, bool manualReset, bool initialState);
bool SetEvent(EventHandle event);
bool ResetEvent(EventHandle event);
/// Waits up to `ms` milliseconds (0: test only) for the event to be signalled.
/// An auto-reset event is reset by a successful wait.
WaitResult WaitForEvent(EventHandle event, unsigned ms);
/// Releases this handle; the event goes away with its last handle.
void CloseEvent(EventHandle event);

// ---- posted messages --------------------------------------------------------

/// Something that accepts posted messages: the main window, or a recorder in tests.
/// Post must not block on the receiver and must keep the order of messages posted
/// from one thread.
class NotifyTarget {
public:
    virtual ~NotifyTarget() = default;
    virtual void Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};
using NotifyHandle = NotifyTarget*;

/// Posts without waiting. False when the target is null.
bool PostMessage(NotifyHandle target, unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

// ---- time -------------------------------------------------------------------

void Sleep(unsigned ms);

}  // namespace plat
