// Asking the system not to sleep while a run goes on: on Linux a logind inhibitor lock,
// against a stand-in for logind on a private bus of the test's own (a real dbus-daemon);
// on Windows the thread's execution state, under Wine.

#include "platform/keep_awake.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/windows_api.h"
#else
#include "device_rig.h"
#include "login1_stand_in.h"

#include <stdlib.h>

#include <chrono>
#include <string>
#endif

namespace {

#ifdef _WIN32

// The execution state this thread asked for last, left as it was.
EXECUTION_STATE CurrentState()
{
    // Without ES_CONTINUOUS the call only resets the idle timer once and hands back the
    // state the thread holds.
    return ::SetThreadExecutionState(ES_SYSTEM_REQUIRED);
}

TEST(KeepAwake, HoldAsksTheSystemNotToSleepUntilReleased)
{
    {
        plat::CKeepAwake awake;
        ASSERT_TRUE(awake.Hold());
        EXPECT_TRUE(awake.IsHeld());
        EXPECT_EQ(CurrentState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
        awake.Release();
        EXPECT_FALSE(awake.IsHeld());
        EXPECT_EQ(CurrentState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));

        ASSERT_TRUE(awake.Hold());
        EXPECT_TRUE(awake.Hold());
    }
    // Its end releases a hold still taken.
    EXPECT_EQ(CurrentState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

#else

TEST(KeepAwake, HoldTakesOneSleepLockFromLogindUntilReleased)
{
    REQUIRE_LOGIN1_STAND_IN(logind);
    const int descriptors = rig::OpenDescriptorCount();
    {
        plat::CKeepAwake awake;
        EXPECT_TRUE(logind.HeldComesTo(0));
        ASSERT_TRUE(awake.Hold());
        EXPECT_TRUE(awake.IsHeld());
        ASSERT_EQ(logind.Taken().size(), 1u);
        const test_support::Login1StandIn::Lock lock = logind.Taken().front();
        EXPECT_EQ(lock.what, "sleep:idle");
        EXPECT_EQ(lock.who, "VavizodudOd");
        EXPECT_EQ(lock.why, "sending passings to the lap display");
        EXPECT_EQ(lock.mode, "block");
        EXPECT_TRUE(logind.HeldComesTo(1));

        // Held already: no second lock.
        EXPECT_TRUE(awake.Hold());
        EXPECT_EQ(logind.Taken().size(), 1u);

        awake.Release();
        EXPECT_FALSE(awake.IsHeld());
        EXPECT_TRUE(logind.HeldComesTo(0));
        awake.Release();

        ASSERT_TRUE(awake.Hold());
        EXPECT_TRUE(logind.HeldComesTo(1));
    }
    // Its end releases a hold still taken, and nothing of the bus is left open.
    EXPECT_TRUE(logind.HeldComesTo(0));
    EXPECT_EQ(logind.Taken().size(), 2u);
    EXPECT_EQ(rig::OpenDescriptorCount(), descriptors);
}

// A bus where nobody serves logind, and no bus at all: no hold, at once, and one line
// on standard error for the whole process.
TEST(KeepAwake, WithoutLogindItHoldsNothingAndSaysSoOnce)
{
    REQUIRE_PRIVATE_SYSTEM_BUS(bus, false);
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    plat::CKeepAwake awake;
    EXPECT_FALSE(awake.Hold());
    EXPECT_FALSE(awake.IsHeld());
    awake.Release();

    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vavi-no-bus", 1);
    plat::CKeepAwake another;
    EXPECT_FALSE(another.Hold());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    const std::string said = testing::internal::GetCapturedStderr();
    // What could not be asked, and what it means for a run, in plain words.
    const std::string line = "VavizodudOd: the system could not be asked to keep this machine awake during runs "
                             "(logind, which takes such requests, did not answer: ";
    const std::string meaning = "). Runs work as usual; only if the machine's power settings let it sleep during a "
                                "race do passings stop reaching the display until it wakes, so set it not to sleep "
                                "on race days.\n";
    const std::size_t first = said.find(line);
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_NE(said.find(meaning, first), std::string::npos) << said;
    EXPECT_EQ(said.find(line, first + 1), std::string::npos) << said;
}

#endif

}  // namespace
