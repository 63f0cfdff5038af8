// The lamp's states, blink and layout, as both windows' lamps share them, on a lamp whose
// timers are counted instead of run: what would start, stop and redraw, and when it falls back.

#include "ui/common/led_core.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr unsigned kMissingIcon = 999;

class CountingLamp : public CLedCore {
public:
    CountingLamp() { SetStateCount(2, false); }
    ~CountingLamp() override { KillBlinkTimer(); }

    struct IconCall {
        unsigned nState;
        unsigned nIconId;
    };
    bool SetIcon(unsigned nState, unsigned nIconId, int, int) override
    {
        m_iconCalls.push_back({nState, nIconId});
        return nState < m_nStateCount && nIconId != kMissingIcon;
    }
    void ResetColors(bool bRedraw) override
    {
        ++m_nColorResets;
        if (bRedraw)
            ++m_nRedraws;
    }

    /// The toolkit delivers the running timer.
    void Fire() { OnTimer(m_nRunningId); }
    bool TimerRuns() const { return m_nRunningHandle != 0; }

    std::vector<IconCall> m_iconCalls;
    int m_nColorResets = 0;
    int m_nRedraws = 0;
    int m_nTimersStarted = 0;
    unsigned m_nRunningId = 0;
    unsigned m_nRunningInterval = 0;
    std::uintptr_t m_nRunningHandle = 0;

protected:
    void ResizeStateTable(unsigned) override {}
    std::uintptr_t StartBlinkTimer(unsigned nTimerId, unsigned nInterval) override
    {
        EXPECT_FALSE(TimerRuns()) << "a second timer while one runs";
        ++m_nTimersStarted;
        m_nRunningId = nTimerId;
        m_nRunningInterval = nInterval;
        m_nRunningHandle = 1000 + static_cast<std::uintptr_t>(m_nTimersStarted);
        return m_nRunningHandle;
    }
    void StopBlinkTimer(std::uintptr_t nTimerActive) override
    {
        EXPECT_EQ(nTimerActive, m_nRunningHandle) << "stopping a timer that does not run";
        m_nRunningHandle = 0;
    }
    void Redraw() override { ++m_nRedraws; }
};

// The main window's flash.
void Pulse(CLedCore& lamp, unsigned nTimerId, unsigned nMs = 500)
{
    lamp.SetState(0);
    lamp.SetBlink(nTimerId, nMs, 0);
    lamp.SetState(1);
}

TEST(LedCore, APulseLightsTheLampAndItsOneTimerTakesItBack)
{
    CountingLamp lamp;
    Pulse(lamp, 2);
    EXPECT_EQ(lamp.GetState(), 1u);
    ASSERT_TRUE(lamp.TimerRuns());
    EXPECT_EQ(lamp.m_nRunningId, 2u);
    EXPECT_EQ(lamp.m_nRunningInterval, 500u);

    // A second pulse before the fall-back starts a fresh period.
    Pulse(lamp, 2);
    EXPECT_EQ(lamp.m_nTimersStarted, 2);
    EXPECT_EQ(lamp.GetState(), 1u);

    lamp.Fire();
    EXPECT_EQ(lamp.GetState(), 0u);
    EXPECT_FALSE(lamp.TimerRuns()) << "the blink fires once";
    EXPECT_EQ(lamp.m_nTimersStarted, 2);
}

TEST(LedCore, TheShownStateChangesNothingAndOutOfRangeOnlyRestartsTheBlink)
{
    CountingLamp lamp;
    Pulse(lamp, 1);
    const int nRedraws = lamp.m_nRedraws;
    lamp.SetState(1);
    EXPECT_EQ(lamp.m_nRedraws, nRedraws) << "no redraw";
    EXPECT_EQ(lamp.m_nTimersStarted, 1) << "the running blink keeps its time";

    lamp.SetState(7);
    EXPECT_EQ(lamp.GetState(), 1u) << "a state out of range is not taken";
    EXPECT_EQ(lamp.m_nTimersStarted, 2) << "but the blink restarts";
    EXPECT_EQ(lamp.m_nRedraws, nRedraws + 1);

    lamp.SetStateCount(3, false);
    EXPECT_EQ(lamp.GetState(), 1u) << "the shown state number stays";
    lamp.SetState(2);
    EXPECT_EQ(lamp.GetState(), 2u) << "a third state once the table has one";
}

TEST(LedCore, OnlyItsOwnTimerNumberEndsTheBlinkAndTimerZeroNeverBlinks)
{
    CountingLamp lamp;
    Pulse(lamp, 1);
    lamp.OnTimer(99);
    lamp.OnTimer(0);
    EXPECT_EQ(lamp.GetState(), 1u);
    lamp.OnTimer(1);
    EXPECT_EQ(lamp.GetState(), 0u);

    lamp.SetBlink(0, 100, 0);
    lamp.SetState(1);
    EXPECT_FALSE(lamp.TimerRuns());
    lamp.OnTimer(0);
    EXPECT_EQ(lamp.GetState(), 1u) << "on until told otherwise";

    // Going to the return state by hand cancels a running blink and starts none.
    Pulse(lamp, 1);
    lamp.SetState(0);
    EXPECT_FALSE(lamp.TimerRuns());
}

TEST(LedCore, SetBlinkCancelsTheRunningBlinkAndLeavesTheState)
{
    CountingLamp lamp;
    Pulse(lamp, 1);
    lamp.SetBlink(0, 500, 0);
    EXPECT_FALSE(lamp.TimerRuns());
    EXPECT_EQ(lamp.GetState(), 1u);
}

TEST(LedCore, SetIconsStopsAtTheFirstFailure)
{
    struct Case {
        const char* name;
        unsigned nStates;
        unsigned nIcon0;
        unsigned nIcon1;
        bool bResult;
        std::vector<unsigned> statesAsked;
    };
    const Case cases[] = {
        {"both", 2, 134, 136, true, {0, 1}},
        {"state 0 fails", 2, kMissingIcon, 136, false, {0}},
        {"state 1 fails", 2, 134, kMissingIcon, false, {0, 1}},
        {"state 0 left alone", 2, 0, 136, true, {1}},
        {"state 1 left alone", 2, 134, 0, true, {0}},
        {"nothing asked", 2, 0, 0, true, {}},
        {"no states", 0, 134, 136, true, {}},
        {"one state", 1, 134, 136, false, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingLamp lamp;
        lamp.SetStateCount(c.nStates, false);
        EXPECT_EQ(lamp.SetIcons(c.nIcon0, c.nIcon1), c.bResult);
        std::vector<unsigned> asked;
        for (const CountingLamp::IconCall& call : lamp.m_iconCalls)
            asked.push_back(call.nState);
        EXPECT_EQ(asked, c.statesAsked);
    }
}

TEST(LedCore, SetStateCountRecoloursAndRedrawsOnlyWhenAsked)
{
    CountingLamp lamp;
    EXPECT_EQ(lamp.m_nColorResets, 1) << "built with two states in the button colours";
    lamp.SetStateCount(3, false);
    EXPECT_EQ(lamp.m_nRedraws, 0);
    lamp.SetStateCount(3, true);
    EXPECT_EQ(lamp.m_nColorResets, 3);
    EXPECT_EQ(lamp.m_nRedraws, 1);
}

TEST(LedLayout, IconColumnGapAndTextArea)
{
    struct Case {
        const char* name;
        LedBox item;
        int iconWidth;
        int iconHeight;
        std::uint32_t style;
        int iconLeft;
        int iconTop;
        LedBox text;
    };
    const Case cases[] = {
        {"icon left", {0, 0, 120, 20}, 16, 16, 0, 0, 2, {19, 0, 120, 20}},
        {"icon right", {0, 0, 120, 20}, 16, 16, led_style::kLeftText, 104, 2, {0, 0, 101, 20}},
        {"no icon keeps the gap", {0, 0, 120, 20}, 0, 0, 0, 0, 10, {3, 0, 120, 20}},
        {"lamp lower than its icon", {0, 0, 120, 10}, 16, 16, 0, 0, -3, {19, 0, 120, 10}},
        {"odd height truncates", {0, 0, 120, 19}, 16, 16, 0, 0, 1, {19, 0, 120, 19}},
        {"icon wider than the lamp", {5, 5, 15, 25}, 16, 16, 0, 5, 7, {24, 5, 24, 25}},
        {"icon right, no room", {0, 0, 10, 20}, 16, 16, led_style::kLeftText, -6, 2, {0, 0, 0, 20}},
        {"offset item", {10, 30, 110, 50}, 16, 16, 0, 10, 32, {29, 30, 110, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LedLayout layout = LayOutLed(c.item, c.iconWidth, c.iconHeight, c.style);
        EXPECT_EQ(layout.iconLeft, c.iconLeft);
        EXPECT_EQ(layout.iconTop, c.iconTop);
        EXPECT_EQ(layout.text.left, c.text.left);
        EXPECT_EQ(layout.text.top, c.text.top);
        EXPECT_EQ(layout.text.right, c.text.right);
        EXPECT_EQ(layout.text.bottom, c.text.bottom);
    }
}

TEST(LedLayout, CaptionAlignmentFromTheStyle)
{
    struct Case {
        std::uint32_t style;
        LedAlign align;
        int left;  // of a 40 x 13 block in the text area 19..120 x 0..20
    };
    const Case cases[] = {
        {0, LedAlign::Left, 19},
        {0x100, LedAlign::Left, 19},  // left-aligned
        {led_style::kCenter, LedAlign::Center, 19 + (101 - 40) / 2},
        {led_style::kRight, LedAlign::Right, 120 - 40},
        {led_style::kLeftText | led_style::kCenter | 0x03, LedAlign::Center, 19 + (101 - 40) / 2},
    };
    const LedBox textArea{19, 0, 120, 20};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        EXPECT_EQ(LedCaptionAlign(c.style), c.align);
        const LedBox block = PlaceLedCaption(textArea, 40, 13, c.style);
        EXPECT_EQ(block.left, c.left);
        EXPECT_EQ(block.top, 3) << "(20 - 13) / 2";
        EXPECT_EQ(block.Width(), 40);
        EXPECT_EQ(block.Height(), 13);
    }
    // A block larger than the area overhangs evenly, halves truncated toward zero.
    const LedBox tall = PlaceLedCaption({0, 0, 10, 10}, 13, 13, led_style::kCenter);
    EXPECT_EQ(tall.left, -1);
    EXPECT_EQ(tall.top, -1);
}

}  // namespace
