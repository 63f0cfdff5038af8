#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#if defined(_WIN32)
#include "platform/windows_api.h"
#endif

namespace {

using namespace std::chrono_literals;
using plat::WaitResult;

struct Opener {
    const char* name = nullptr;
    plat::EventHandle ready = nullptr;
    std::atomic<WaitResult> firstTest{WaitResult::Failed};
    std::atomic<WaitResult> waited{WaitResult::Failed};
};

// Opens the event by name, asking for a signalled one: an existing event keeps its state.
unsigned OpenAndWait(void* arg)
{
    auto& opener = *static_cast<Opener*>(arg);
    plat::EventHandle event = plat::CreateEvent(opener.name, true, true);
    opener.firstTest = plat::WaitForEvent(event, 0);
    plat::SetEvent(opener.ready);
    opener.waited = plat::WaitForEvent(event, 10000);
    plat::CloseEvent(event);
    return 0;
}

TEST(PlatformEvent, NamedManualResetEventIsSharedAndWakesEveryWaiter)
{
    const char* name = "PlatformTestShared";
    plat::EventHandle event = plat::CreateEvent(name, true, false);
    ASSERT_NE(event, nullptr);

    Opener openers[2];
    plat::ThreadHandle threads[2];
    for (int i = 0; i < 2; ++i) {
        openers[i].name = name;
        openers[i].ready = plat::CreateEvent(nullptr, true, false);
        threads[i] = plat::BeginThreadSuspended(OpenAndWait, &openers[i]);
        ASSERT_NE(threads[i], nullptr);
        plat::ResumeThread(threads[i]);
    }
    for (Opener& opener : openers)
        ASSERT_EQ(plat::WaitForEvent(opener.ready, 10000), WaitResult::Signalled);

    EXPECT_TRUE(plat::SetEvent(event));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(plat::WaitForThread(threads[i], 10000), WaitResult::Signalled);
        EXPECT_EQ(openers[i].firstTest.load(), WaitResult::Timeout) << "opened a new event instead";
        EXPECT_EQ(openers[i].waited.load(), WaitResult::Signalled);
        plat::CloseThreadHandle(threads[i]);
        plat::CloseEvent(openers[i].ready);
    }

    EXPECT_EQ(plat::WaitForEvent(event, 0), WaitResult::Signalled);
    EXPECT_EQ(plat::WaitForEvent(event, 0), WaitResult::Signalled) << "a manual-reset event stays set";
    EXPECT_TRUE(plat::ResetEvent(event));
    EXPECT_EQ(plat::WaitForEvent(event, 0), WaitResult::Timeout);
    plat::CloseEvent(event);
}

struct AutoWaiters {
    const char* name = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    int woken = 0;

    bool WaitWoken(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return woken >= n; });
    }
    int Woken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return woken;
    }
};

unsigned WaitOnAuto(void* arg)
{
    auto& waiters = *static_cast<AutoWaiters*>(arg);
    plat::EventHandle event = plat::CreateEvent(waiters.name, false, false);
    const WaitResult result = plat::WaitForEvent(event, 20000);
    plat::CloseEvent(event);
    if (result == WaitResult::Signalled) {
        std::lock_guard<std::mutex> lock(waiters.mutex);
        ++waiters.woken;
        waiters.changed.notify_all();
    }
    return 0;
}

TEST(PlatformEvent, AutoResetEventLetsOneWaitThroughPerSignal)
{
    AutoWaiters waiters;
    waiters.name = "PlatformTestAuto";
    plat::EventHandle event = plat::CreateEvent(waiters.name, false, true);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(plat::WaitForEvent(event, 0), WaitResult::Signalled);
    EXPECT_EQ(plat::WaitForEvent(event, 0), WaitResult::Timeout) << "the test consumed the signal";

    plat::ThreadHandle threads[2];
    for (plat::ThreadHandle& thread : threads) {
        thread = plat::BeginThreadSuspended(WaitOnAuto, &waiters);
        ASSERT_NE(thread, nullptr);
        plat::ResumeThread(thread);
    }
    plat::Sleep(100);  // let both reach their wait; a late one just finds the signal

    plat::SetEvent(event);
    ASSERT_TRUE(waiters.WaitWoken(1));
    plat::Sleep(200);
    EXPECT_EQ(waiters.Woken(), 1) << "one signal released two waits";
    EXPECT_EQ(plat::WaitForEvent(event, 0), WaitResult::Timeout);

    plat::SetEvent(event);
    EXPECT_TRUE(waiters.WaitWoken(2));
    for (plat::ThreadHandle thread : threads) {
        EXPECT_EQ(plat::WaitForThread(thread, 10000), WaitResult::Signalled);
        plat::CloseThreadHandle(thread);
    }
    plat::CloseEvent(event);
}

TEST(PlatformEvent, BoundedWaitTimesOutThenSeesALaterSignal)
{
    plat::EventHandle event = plat::CreateEvent(nullptr, true, false);
    ASSERT_NE(event, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(plat::WaitForEvent(event, 100), WaitResult::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

    std::thread setter([event] {
        std::this_thread::sleep_for(50ms);
        plat::SetEvent(event);
    });
    EXPECT_EQ(plat::WaitForEvent(event, 10000), WaitResult::Signalled);
    setter.join();
    plat::CloseEvent(event);
}

TEST(PlatformEvent, EventLivesAsLongAsItsLastHandle)
{
    const char* name = "PlatformTestLifetime";
    plat::EventHandle first = plat::CreateEvent(name, true, true);
    plat::EventHandle second = plat::CreateEvent(name, true, false);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second) << "each open gives a handle of its own";
    EXPECT_EQ(plat::WaitForEvent(second, 0), WaitResult::Signalled) << "opening must not reset";

    plat::CloseEvent(first);
    plat::EventHandle third = plat::CreateEvent(name, true, false);
    EXPECT_EQ(plat::WaitForEvent(third, 0), WaitResult::Signalled) << "one handle still kept it";
    plat::ResetEvent(third);
    EXPECT_EQ(plat::WaitForEvent(second, 0), WaitResult::Timeout);
    plat::CloseEvent(second);
    plat::CloseEvent(third);

    // Gone with its last handle: the next creation decides state and kind afresh.
    plat::EventHandle fresh = plat::CreateEvent(name, false, true);
    EXPECT_EQ(plat::WaitForEvent(fresh, 0), WaitResult::Signalled);
    EXPECT_EQ(plat::WaitForEvent(fresh, 0), WaitResult::Timeout) << "made auto-reset this time";
    plat::CloseEvent(fresh);
}

TEST(PlatformEvent, DifferentNamesAndUnnamedEventsAreSeparate)
{
    plat::EventHandle a = plat::CreateEvent("PlatformTestA", true, true);
    plat::EventHandle b = plat::CreateEvent("PlatformTestB", true, false);
    plat::EventHandle unnamed1 = plat::CreateEvent("", true, true);
    plat::EventHandle unnamed2 = plat::CreateEvent(nullptr, true, false);
    EXPECT_EQ(plat::WaitForEvent(a, 0), WaitResult::Signalled);
    EXPECT_EQ(plat::WaitForEvent(b, 0), WaitResult::Timeout);
    EXPECT_EQ(plat::WaitForEvent(unnamed1, 0), WaitResult::Signalled);
    EXPECT_EQ(plat::WaitForEvent(unnamed2, 0), WaitResult::Timeout);
    for (plat::EventHandle event : {a, b, unnamed1, unnamed2})
        plat::CloseEvent(event);

    EXPECT_FALSE(plat::SetEvent(nullptr));
    EXPECT_FALSE(plat::ResetEvent(nullptr));
    EXPECT_EQ(plat::WaitForEvent(nullptr, 0), WaitResult::Failed);
    plat::CloseEvent(nullptr);
}

#if defined(_WIN32)
// Kernel event names are shared by every process of the session; two bridges give
// their readers the same names, so a name must reach only the process's own events.
TEST(PlatformEvent, AnotherProcessWithTheSameNameHasItsOwnEvent)
{
    const char* name = "PlatformTestPerProcess";
    HANDLE others = CreateEventA(nullptr, TRUE, TRUE, name);  // as another process names it
    ASSERT_NE(others, nullptr);
    plat::EventHandle ours = plat::CreateEvent(name, true, false);
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(plat::WaitForEvent(ours, 0), WaitResult::Timeout) << "opened the other process's event";
    plat::SetEvent(ours);
    plat::ResetEvent(ours);
    EXPECT_EQ(WaitForSingleObject(others, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    plat::CloseEvent(ours);
    CloseHandle(others);
}
#endif

struct Reader {
    plat::ThreadHandle self = nullptr;
    plat::EventHandle running = nullptr;
};

std::string ExitEventName(plat::ThreadHandle thread)
{
    char name[32];
    std::snprintf(name, sizeof name, "TolTxExit%i", plat::HandleValue(thread));
    return name;
}

unsigned ReaderLike(void* arg)
{
    auto& reader = *static_cast<Reader*>(arg);
    plat::EventHandle exit = plat::CreateEvent(ExitEventName(reader.self).c_str(), true, true);
    plat::ResetEvent(exit);
    plat::SetEvent(reader.running);
    while (plat::WaitForEvent(exit, 0) != WaitResult::Signalled)
        plat::Sleep(20);
    plat::CloseEvent(exit);
    return 1;
}

// The stop handshake between a thread and its owner: both derive the event's name
// from the thread's handle value, which the owner stores before resuming the thread.
TEST(PlatformEvent, ExitEventNamedAfterTheThreadStopsIt)
{
    Reader reader;
    reader.running = plat::CreateEvent(nullptr, true, false);
    reader.self = plat::BeginThreadSuspended(ReaderLike, &reader);
    ASSERT_NE(reader.self, nullptr);
    plat::ResumeThread(reader.self);
    ASSERT_EQ(plat::WaitForEvent(reader.running, 10000), WaitResult::Signalled);

    plat::EventHandle stop = plat::CreateEvent(ExitEventName(reader.self).c_str(), true, true);
    plat::SetEvent(stop);
    plat::CloseEvent(stop);
    ASSERT_EQ(plat::WaitForThread(reader.self, 5000), WaitResult::Signalled);
    unsigned code = 0;
    EXPECT_TRUE(plat::GetExitCodeThread(reader.self, &code));
    EXPECT_EQ(code, 1u);
    plat::CloseThreadHandle(reader.self);
    plat::CloseEvent(reader.running);
}

}  // namespace
