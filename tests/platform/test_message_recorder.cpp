#include "platform/message_recorder.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kCross = 5000;
constexpr unsigned kStatus = 5001;

TEST(MessageRecorder, KeepsArrivalOrderOfEachPosterAcrossThreads)
{
    plat::MessageRecorder recorder;
    constexpr int kThreads = 4;
    constexpr int kEach = 250;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&recorder, t] {
            for (int i = 0; i < kEach; ++i)
                plat::PostMessage(recorder.Handle(), i % 2 == 0 ? kCross : kStatus, static_cast<std::uintptr_t>(t), i);
        });
    }
    for (std::thread& poster : posters)
        poster.join();

    const auto entries = recorder.Entries();
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kEach));
    std::map<std::uintptr_t, std::intptr_t> next;
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.lParam, next[entry.wParam]++) << "poster " << entry.wParam << " out of order";
        EXPECT_EQ(entry.message, entry.lParam % 2 == 0 ? kCross : kStatus);
    }
    const auto messages = recorder.Messages();
    ASSERT_EQ(messages.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(messages[i], entries[i].message);
    EXPECT_EQ(recorder.Count(kCross), static_cast<std::size_t>(kThreads * kEach / 2));
    EXPECT_EQ(recorder.Count(kStatus), static_cast<std::size_t>(kThreads * kEach / 2));
}

TEST(MessageRecorder, WaitForCountTimesOutThenSeesLaterPosts)
{
    plat::MessageRecorder recorder;
    plat::PostMessage(recorder.Handle(), kStatus, 0, 0);
    EXPECT_FALSE(recorder.WaitForCount(kCross, 1, 50));
    EXPECT_TRUE(recorder.WaitForCount(kStatus, 1, 0));

    std::thread poster([&recorder] {
        for (int i = 0; i < 3; ++i) {
            plat::Sleep(20);
            plat::PostMessage(recorder.Handle(), kCross, 0, 0);
        }
    });
    EXPECT_TRUE(recorder.WaitForCount(kCross, 3, 10000));
    poster.join();
    EXPECT_EQ(recorder.Messages(), (std::vector<unsigned>{kStatus, kCross, kCross, kCross}));

    recorder.Clear();
    EXPECT_EQ(recorder.Count(kCross), 0u);
    EXPECT_TRUE(recorder.Messages().empty());
    EXPECT_FALSE(plat::PostMessage(nullptr, kCross, 0, 0));
}

}  // namespace
