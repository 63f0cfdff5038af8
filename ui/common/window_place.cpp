#include "ui/common/window_place.h"

#include <algorithm>

namespace {

/// Between the two windows' frames.
constexpr int kGap = 8;

/// `from`, moved as little as needed to keep `length` within [`low`, `high`), or at
/// `low` where it does not fit at all.
int KeepWithin(int from, int length, int low, int high)
{
    return std::max(low, std::min(from, high - length));
}

}  // namespace

ScreenRect PlaceBeside(const ScreenRect& main, int cx, int cy, const ScreenRect& workArea)
{
    const int workRight = workArea.x + workArea.cx;
    const int roomRight = workRight - (main.x + main.cx + kGap);
    const int roomLeft = (main.x - kGap) - workArea.x;
    ScreenRect placed;
    placed.cx = cx;
    placed.cy = cy;
    if (roomRight >= cx || (roomLeft < cx && roomRight >= roomLeft))
        placed.x = main.x + main.cx + kGap;
    else
        placed.x = main.x - kGap - cx;
    placed.x = KeepWithin(placed.x, cx, workArea.x, workRight);
    placed.y = KeepWithin(main.y, cy, workArea.y, workArea.y + workArea.cy);
    return placed;
}
