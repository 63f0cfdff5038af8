// Where the race log opens: beside the main window on its screen, never on top of it
// where the screen has room for both side by side.

#include <gtest/gtest.h>

#include "ui/common/window_place.h"

namespace {

// Edges that only touch don't count as overlap: a rectangle ending at x = 600 is clear of one
// starting there.
bool Overlap(const ScreenRect& a, const ScreenRect& b)
{
    return a.x < b.x + b.cx && b.x < a.x + a.cx && a.y < b.y + b.cy && b.y < a.y + a.cy;
}

TEST(WindowPlace, BesideTheMainWindowOnItsScreen)
{
    const ScreenRect screen{0, 0, 1920, 1040};
    const struct {
        const char* name;
        ScreenRect main;
        int cx, cy;
        // Worked from an 8-pixel gap: right of the main window is 100 + 500 + 8 = 608, left of it
        // 1300 - 8 - 700 = 592. A top too low moves up to 1040 - 560 = 480.
        ScreenRect placed;
        bool bOverlaps;
    } cases[] = {
        {"room to the right", {100, 200, 500, 400}, 700, 560, {608, 200, 700, 560}, false},
        {"room only to the left", {1300, 100, 500, 400}, 700, 560, {592, 100, 700, 560}, false},
        {"level tops, moved up to stay on the screen", {100, 900, 500, 140}, 700, 560, {608, 480, 700, 560}, false},
        {"no room on either side: the side with more, on the screen",
         {600, 100, 800, 400},
         700,
         560,
         {0, 100, 700, 560},
         true},
        {"a second screen to the left", {-1500, 50, 500, 400}, 700, 560, {-992, 50, 700, 560}, false},
        {"larger than the screen", {100, 100, 500, 400}, 2500, 1200, {0, 0, 2500, 1200}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A negative x picks the screen spanning -1920 to 0, so coordinates below zero must
        // survive the clamping.
        const ScreenRect area = c.main.x < 0 ? ScreenRect{-1920, 0, 1920, 1040} : screen;
        const ScreenRect placed = PlaceBeside(c.main, c.cx, c.cy, area);
        EXPECT_EQ(placed.x, c.placed.x);
        EXPECT_EQ(placed.y, c.placed.y);
        // The size comes back as requested, even at 2500 x 1200, which exceeds the screen.
        EXPECT_EQ(placed.cx, c.cx);
        EXPECT_EQ(placed.cy, c.cy);
        EXPECT_EQ(Overlap(placed, c.main), c.bOverlaps);
    }
}

}  // namespace
