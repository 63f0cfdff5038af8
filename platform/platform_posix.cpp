// POSIX implementation of the platform layer over std::thread, mutexes and
// condition variables. Deadlines run on steady_clock so that a change of the wall
// clock never lengthens or cuts short a bounded wait.

#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <sys/eventfd.h>
#include <unistd.h>

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

/// Waits on `cv` until `done` holds or `ms` has passed; the last test of `done`
/// decides, so a state reached right at the deadline still counts.
template <class Pred>
bool WaitUntilDone(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, unsigned ms, Pred done)
{
    if (ms == kInfinite) {
        cv.wait(lock, done);
        return true;
    }
    return cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(ms), done);
}

}  // namespace

// ---- threads ----------------------------------------------------------------

namespace {

enum class Phase { Suspended, Running, Ended };

/// What the handle and the running thread share; whichever lets go last frees it.
struct ThreadState {
    ThreadProc proc = nullptr;
    void* arg = nullptr;

    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::Suspended;
    bool abandoned = false;  ///< abandoned while running: the exit code is fixed
    bool hasExitCode = false;
    unsigned exitCode = 0;
};

void RunThread(ThreadState& state)
{
    std::unique_lock<std::mutex> lock(state.mutex);
    state.changed.wait(lock, [&] { return state.phase != Phase::Suspended; });
    if (state.phase == Phase::Ended)
        return;  // abandoned or closed before it was ever resumed
    lock.unlock();

    const unsigned code = state.proc(state.arg);

    lock.lock();
    if (!state.abandoned) {
        state.exitCode = code;
        state.hasExitCode = true;
    }
    state.phase = Phase::Ended;
    state.changed.notify_all();
}

// Handle values name events across threads, so one must never come back for a
// later thread; a counter gives that for 2^31 threads.
std::atomic<int> g_nextHandleValue{1};

}  // namespace

struct ThreadObject {
    std::shared_ptr<ThreadState> state;
    std::thread thread;
    int value = 0;
};

ThreadHandle BeginThreadSuspended(ThreadProc proc, void* arg)
{
    if (proc == nullptr)
        return nullptr;
    std::unique_ptr<ThreadObject> object;
    try {
        object = std::make_unique<ThreadObject>();
        object->state = std::make_shared<ThreadState>();
        object->state->proc = proc;
        object->state->arg = arg;
        object->thread = std::thread([state = object->state] { RunThread(*state); });
    } catch (const std::exception&) {
        return nullptr;
    }
    object->value = g_nextHandleValue.fetch_add(1);
    return object.release();
}

bool ResumeThread(ThreadHandle thread)
{
    if (thread == nullptr)
        return false;
    ThreadState& state = *thread->state;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.phase != Phase::Suspended)
        return false;
    state.phase = Phase::Running;
    state.changed.notify_all();
    return true;
}

WaitResult WaitForThread(ThreadHandle thread, unsigned ms)
{
    if (thread == nullptr)
        return WaitResult::Failed;
    ThreadState& state = *thread->state;
    std::unique_lock<std::mutex> lock(state.mutex);
    const bool ended = WaitUntilDone(state.changed, lock, ms, [&] { return state.phase == Phase::Ended; });
    return ended ? WaitResult::Signalled : WaitResult::Timeout;
}

bool AbandonThread(ThreadHandle thread, unsigned exitCode)
{
    if (thread == nullptr)
        return false;
    ThreadState& state = *thread->state;
    std::lock_guard<std::mutex> lock(state.mutex);
    switch (state.phase) {
    case Phase::Suspended:
        // Never ran: nothing of the owner's is in use, so it can really end here.
        state.phase = Phase::Ended;
        state.changed.notify_all();
        break;
    case Phase::Running:
        if (state.abandoned)
            return true;  // the first code given stays, as after a real kill
        state.abandoned = true;
        break;
    case Phase::Ended: return false;
    }
    state.exitCode = exitCode;
    state.hasExitCode = true;
    return true;
}

bool GetExitCodeThread(ThreadHandle thread, unsigned* exitCode)
{
    if (thread == nullptr)
        return false;
    ThreadState& state = *thread->state;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.hasExitCode)
        return false;
    if (exitCode != nullptr)
        *exitCode = state.exitCode;
    return true;
}

void CloseThreadHandle(ThreadHandle thread)
{
    if (thread == nullptr)
        return;
    std::unique_ptr<ThreadObject> object(thread);
    bool canJoin = false;
    {
        ThreadState& state = *object->state;
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.phase == Phase::Suspended) {
            // Nobody can resume it any more: let it end without calling proc.
            state.phase = Phase::Ended;
            state.changed.notify_all();
        }
        // An ended thread has nothing left to do but leave, so joining is quick;
        // a running one (abandoned or not) keeps its own reference and is let go.
        canJoin = state.phase == Phase::Ended;
    }
    if (canJoin && object->thread.get_id() != std::this_thread::get_id())
        object->thread.join();
    else
        object->thread.detach();
}

int HandleValue(ThreadHandle thread)
{
    return thread == nullptr ? 0 : thread->value;
}

// ---- named events -----------------------------------------------------------

namespace {

struct EventState {
    explicit EventState(bool manual, bool initial) : manualReset(manual), signalled(initial) {}
    EventState(const EventState&) = delete;
    EventState& operator=(const EventState&) = delete;
    ~EventState()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }

    /// Makes the eventfd readable while signalled. Holding `mutex`.
    void Raise() const
    {
        const std::uint64_t one = 1;
        if (descriptor >= 0)
            (void)!::write(descriptor, &one, sizeof one);
    }
    /// Empties it again. Holding `mutex`.
    void Lower() const
    {
        std::uint64_t count = 0;
        if (descriptor >= 0)
            (void)!::read(descriptor, &count, sizeof count);
    }

    const bool manualReset;
    std::string name;  ///< empty for an unnamed event
    std::size_t handles = 0;  ///< guarded by the registry's mutex, named events only

    std::mutex mutex;
    std::condition_variable changed;
    bool signalled;
    /// An eventfd mirroring `signalled` for poll() beside a device; -1 until asked for
    /// (WaitObjectOf). Its counter is above 0 exactly while the event is signalled.
    int descriptor = -1;
};

struct EventRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<EventState>> byName;
};

EventRegistry& Registry()
{
    // Never destroyed: handles may still be closed during static destruction.
    static EventRegistry* registry = new EventRegistry;
    return *registry;
}

}  // namespace

struct EventObject {
    std::shared_ptr<EventState> state;
};

EventHandle CreateEvent(const char* name, bool manualReset, bool initialState)
{
    try {
        auto handle = std::make_unique<EventObject>();
        if (name == nullptr || *name == '\0') {
            handle->state = std::make_shared<EventState>(manualReset, initialState);
            return handle.release();
        }
        EventRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        std::shared_ptr<EventState>& slot = registry.byName[name];
        if (!slot) {
            try {
                slot = std::make_shared<EventState>(manualReset, initialState);
                slot->name = name;
            } catch (...) {
                registry.byName.erase(name);
                throw;
            }
        }
        ++slot->handles;
        handle->state = slot;
        return handle.release();
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool SetEvent(EventHandle event)
{
    if (event == nullptr)
        return false;
    EventState& state = *event->state;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.signalled)
        state.Raise();
    state.signalled = true;
    // Every waiter looks; for an auto-reset event the first to take the lock
    // consumes the signal and the others wait on.
    state.changed.notify_all();
    return true;
}

bool ResetEvent(EventHandle event)
{
    if (event == nullptr)
        return false;
    EventState& state = *event->state;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.signalled)
        state.Lower();
    state.signalled = false;
    return true;
}

WaitResult WaitForEvent(EventHandle event, unsigned ms)
{
    if (event == nullptr)
        return WaitResult::Failed;
    EventState& state = *event->state;
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!WaitUntilDone(state.changed, lock, ms, [&] { return state.signalled; }))
        return WaitResult::Timeout;
    if (!state.manualReset)
        state.signalled = false;
    return WaitResult::Signalled;
}

EventWaitObject WaitObjectOf(EventHandle event)
{
    if (event == nullptr || !event->state->manualReset)
        return kNoWaitObject;
    EventState& state = *event->state;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.descriptor < 0) {
        state.descriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (state.signalled)
            state.Raise();
    }
    return state.descriptor;
}

void CloseEvent(EventHandle event)
{
    if (event == nullptr)
        return;
    std::unique_ptr<EventObject> handle(event);
    if (handle->state->name.empty())
        return;
    EventRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (--handle->state->handles == 0)
        registry.byName.erase(handle->state->name);
}

// ---- posted messages --------------------------------------------------------

bool PostMessage(NotifyHandle target, unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (target == nullptr)
        return false;
    target->Post(message, wParam, lParam);
    return true;
}

// ---- time -------------------------------------------------------------------

void Sleep(unsigned ms)
{
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {}
}

// ---- the process --------------------------------------------------------------

void EndProcessNow(unsigned exitCode)
{
    // exit() would run the static destructors and atexit handlers on this thread while
    // other threads still use what they free.
    ::_exit(static_cast<int>(exitCode));
}

bool ProgramHasArguments()
{
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string name;
    if (!std::getline(cmdline, name, '\0'))
        return false;
    return cmdline.peek() != std::ifstream::traits_type::eof();
}

}  // namespace plat
