#include "core/run/post_gate.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/message_recorder.h"

namespace {

constexpr unsigned kCross = 5000;
constexpr unsigned kStatus = 5001;

TEST(PostGate, OneOfAKindWaitsUntilHandledWhileOtherKindsPass)
{
    plat::MessageRecorder window;
    CPostGate gate;
    EXPECT_TRUE(gate.Post(window.Handle(), kStatus));
    EXPECT_FALSE(gate.Post(window.Handle(), kStatus));
    EXPECT_TRUE(gate.Post(window.Handle(), kCross));
    EXPECT_FALSE(gate.Post(window.Handle(), kCross));
    gate.Handled(kStatus);
    EXPECT_TRUE(gate.Post(window.Handle(), kStatus));
    EXPECT_EQ(window.Messages(), (std::vector<unsigned>{kStatus, kCross, kStatus}));

    // Outside the gate's numbers every post goes through.
    EXPECT_TRUE(gate.Post(window.Handle(), 42));
    EXPECT_TRUE(gate.Post(window.Handle(), 42));
    EXPECT_EQ(window.Count(42), 2u);
}

TEST(PostGate, NoTargetLeavesNothingWaiting)
{
    CPostGate gate;
    EXPECT_FALSE(gate.Post(nullptr, kStatus));
    plat::MessageRecorder window;
    EXPECT_TRUE(gate.Post(window.Handle(), kStatus));
}

TEST(PostGate, FloodFromTwoThreadsNeverQueuesMoreThanOnePerKind)
{
    plat::MessageRecorder window;
    CPostGate gate;
    std::vector<std::thread> posters;
    for (unsigned message : {kCross, kStatus}) {
        posters.emplace_back([&gate, &window, message] {
            for (int i = 0; i < 100000; ++i)
                gate.Post(window.Handle(), message);
        });
    }
    for (std::thread& poster : posters)
        poster.join();
    EXPECT_EQ(window.Count(kCross), 1u);
    EXPECT_EQ(window.Count(kStatus), 1u);
}

}  // namespace
