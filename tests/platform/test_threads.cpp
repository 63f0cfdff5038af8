#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include "platform/windows_api.h"
#include <tlhelp32.h>
#else
#include <csignal>
#include <filesystem>
#include <pthread.h>
#endif

namespace {

using namespace std::chrono_literals;

/// A door the test opens for a thread, and a flag the thread raises when it is through.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool passed = false;
    int calls = 0;

    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool WaitPassed(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return passed; });
    }
    int Calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

unsigned PassGate(void* arg)
{
    auto& gate = *static_cast<Gate*>(arg);
    std::unique_lock<std::mutex> lock(gate.mutex);
    ++gate.calls;
    gate.changed.wait(lock, [&] { return gate.open; });
    gate.passed = true;
    gate.changed.notify_all();
    return 42;
}

/// Starts a thread that runs up to `gate` and waits there until the test opens it.
void StartAtGate(Gate& gate, plat::ThreadHandle& thread)
{
    thread = plat::BeginThreadSuspended(PassGate, &gate);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(plat::ResumeThread(thread));
}

unsigned CountCall(void* arg)
{
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
    return 0;
}

std::size_t ThreadsInProcess()
{
    std::size_t n = 0;
#if defined(_WIN32)
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        n += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
#else
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
#endif
    return n;
}

TEST(PlatformThread, SuspendedUntilResumedThenWaitedWithItsExitCode)
{
    Gate gate;
    gate.Open();
    plat::ThreadHandle thread = plat::BeginThreadSuspended(PassGate, &gate);
    ASSERT_NE(thread, nullptr);

    EXPECT_EQ(plat::WaitForThread(thread, 0), plat::WaitResult::Timeout);
    EXPECT_EQ(plat::WaitForThread(thread, 150), plat::WaitResult::Timeout);
    EXPECT_EQ(gate.Calls(), 0) << "proc ran before ResumeThread";
    unsigned code = 0;
    EXPECT_FALSE(plat::GetExitCodeThread(thread, &code));

    EXPECT_TRUE(plat::ResumeThread(thread));
    EXPECT_FALSE(plat::ResumeThread(thread));
    ASSERT_EQ(plat::WaitForThread(thread, 10000), plat::WaitResult::Signalled);
    EXPECT_EQ(gate.Calls(), 1);
    ASSERT_TRUE(plat::GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(plat::WaitForThread(thread, plat::kInfinite), plat::WaitResult::Signalled);
    plat::CloseThreadHandle(thread);
}

TEST(PlatformThread, BoundedWaitTimesOutWhileRunningAndSucceedsAfter)
{
    Gate gate;
    plat::ThreadHandle thread = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartAtGate(gate, thread));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(plat::WaitForThread(thread, 100), plat::WaitResult::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

    gate.Open();
    EXPECT_EQ(plat::WaitForThread(thread, 10000), plat::WaitResult::Signalled);
    plat::CloseThreadHandle(thread);
}

// The owner's stop path: the wait runs out, the thread is abandoned with code 1 and
// its handle closed while it still runs; it must be able to finish later without
// touching anything freed.
TEST(PlatformThread, AbandonedThreadKeepsCodeOneAndRunsOnSafely)
{
    Gate gate;
    plat::ThreadHandle thread = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartAtGate(gate, thread));
    ASSERT_EQ(plat::WaitForThread(thread, 50), plat::WaitResult::Timeout);

    EXPECT_TRUE(plat::AbandonThread(thread, 1));
    unsigned code = 0;
    ASSERT_TRUE(plat::GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 1u);
    EXPECT_EQ(plat::WaitForThread(thread, 0), plat::WaitResult::Timeout) << "the thread runs on";

    gate.Open();
    ASSERT_EQ(plat::WaitForThread(thread, 10000), plat::WaitResult::Signalled);
    ASSERT_TRUE(plat::GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 1u) << "the code given to AbandonThread stays";
    EXPECT_FALSE(plat::AbandonThread(thread, 5)) << "an ended thread cannot be abandoned";
    plat::CloseThreadHandle(thread);
}

TEST(PlatformThread, NeverResumedThreadExistsAndEndsWithoutRunningProc)
{
    // Tools such as ThreadSanitizer add a helper thread of their own with the first
    // thread the process makes; let that happen before counting.
    std::thread([] {}).join();
    const std::size_t before = ThreadsInProcess();
    std::atomic<int> calls{0};
    plat::ThreadHandle closed = plat::BeginThreadSuspended(CountCall, &calls);
    plat::ThreadHandle abandoned = plat::BeginThreadSuspended(CountCall, &calls);
    ASSERT_NE(closed, nullptr);
    ASSERT_NE(abandoned, nullptr);
    EXPECT_EQ(ThreadsInProcess(), before + 2) << "a suspended thread already exists";

    EXPECT_TRUE(plat::AbandonThread(abandoned, 1));
    EXPECT_EQ(plat::WaitForThread(abandoned, 10000), plat::WaitResult::Signalled);
    EXPECT_FALSE(plat::ResumeThread(abandoned));
    unsigned code = 0;
    ASSERT_TRUE(plat::GetExitCodeThread(abandoned, &code));
    EXPECT_EQ(code, 1u);

    plat::CloseThreadHandle(closed);
    plat::CloseThreadHandle(abandoned);
    // A joined thread has left, but the kernel may list it for a moment longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (ThreadsInProcess() > before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_LE(ThreadsInProcess(), before) << "closing a suspended thread must not leak it";
    EXPECT_EQ(calls.load(), 0);
}

TEST(PlatformThread, HandleClosedWhileRunningLetsTheThreadFinish)
{
    // Static: the detached thread may still be leaving the gate's lock as the test ends.
    static Gate gate;
    plat::ThreadHandle thread = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartAtGate(gate, thread));
    ASSERT_TRUE(plat::AbandonThread(thread, 1));
    plat::CloseThreadHandle(thread);

    gate.Open();
    EXPECT_TRUE(gate.WaitPassed(10s));
}

TEST(PlatformThread, HandleValuesAreNonZeroAndNeverReused)
{
    std::atomic<int> calls{0};
    std::set<int> seen;
    for (int round = 0; round < 2; ++round) {
        std::vector<plat::ThreadHandle> threads;
        for (int i = 0; i < 8; ++i) {
            threads.push_back(plat::BeginThreadSuspended(CountCall, &calls));
            ASSERT_NE(threads.back(), nullptr);
            const int value = plat::HandleValue(threads.back());
            EXPECT_NE(value, 0);
            EXPECT_TRUE(seen.insert(value).second) << "value " << value << " given twice";
        }
        for (plat::ThreadHandle thread : threads)
            plat::CloseThreadHandle(thread);
    }
    EXPECT_EQ(plat::HandleValue(nullptr), 0);
}

TEST(PlatformThread, NullHandlesAndProcAreRefused)
{
    EXPECT_EQ(plat::BeginThreadSuspended(nullptr, nullptr), nullptr);
    EXPECT_FALSE(plat::ResumeThread(nullptr));
    EXPECT_EQ(plat::WaitForThread(nullptr, 0), plat::WaitResult::Failed);
    EXPECT_FALSE(plat::AbandonThread(nullptr, 1));
    unsigned code = 0;
    EXPECT_FALSE(plat::GetExitCodeThread(nullptr, &code));
    plat::CloseThreadHandle(nullptr);
}

TEST(PlatformSleep, NeverShorterThanAsked)
{
    // Windows ends sleeps on timer ticks of about 15.6 ms, which need not line up with
    // the clock the callers measure with.
    for (unsigned ms : {1u, 15u, 20u, 35u}) {
        const auto start = std::chrono::steady_clock::now();
        plat::Sleep(ms);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms)) << ms << " ms";
    }
}

#if defined(_WIN32)
struct BlockedRead {
    HANDLE pipe = nullptr;
    std::atomic<bool> reading{false};
    std::atomic<DWORD> error{0};
};

unsigned ReadFromPipe(void* arg)
{
    auto& read = *static_cast<BlockedRead*>(arg);
    char byte = 0;
    DWORD got = 0;
    read.reading = true;
    read.error = ReadFile(read.pipe, &byte, 1, &got, nullptr) ? ERROR_SUCCESS : GetLastError();
    return 0;
}

// A thread stuck in a read that never returns on its own (a driver that ignores its
// timeouts) is not killed, but its read is cancelled so that it can end.
TEST(PlatformThread, AbandonCancelsTheReadAThreadIsBlockedIn)
{
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    BlockedRead read;
    read.pipe = readEnd;
    plat::ThreadHandle thread = plat::BeginThreadSuspended(ReadFromPipe, &read);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(plat::ResumeThread(thread));
    while (!read.reading)
        plat::Sleep(1);
    ASSERT_EQ(plat::WaitForThread(thread, 200), plat::WaitResult::Timeout) << "the read did not block";

    EXPECT_TRUE(plat::AbandonThread(thread, 1));
    const plat::WaitResult ended = plat::WaitForThread(thread, 10000);
    if (ended != plat::WaitResult::Signalled) {
        DWORD written = 0;
        WriteFile(writeEnd, "x", 1, &written, nullptr);  // let it go before the test ends
        plat::WaitForThread(thread, plat::kInfinite);
    }
    EXPECT_EQ(ended, plat::WaitResult::Signalled);
    EXPECT_EQ(read.error.load(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    unsigned code = 0;
    ASSERT_TRUE(plat::GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 1u);
    plat::CloseThreadHandle(thread);
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
}
#else  // Windows has no signals that could cut a Sleep short
void IgnoreSignal(int)
{
}

TEST(PlatformSleep, SignalsDoNotCutTheSleepShort)
{
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;  // no SA_RESTART: nanosleep returns EINTR
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    const pthread_t sleeper = pthread_self();
    std::atomic<bool> awake{false};
    std::thread interrupter([&] {
        while (!awake.load()) {
            pthread_kill(sleeper, SIGUSR1);
            std::this_thread::sleep_for(10ms);
        }
    });

    const auto start = std::chrono::steady_clock::now();
    plat::Sleep(200);
    const auto slept = std::chrono::steady_clock::now() - start;
    awake = true;
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_GE(slept, 200ms);
}
#endif

}  // namespace
