#pragma once
// Where a window that belongs to the main window opens: beside it, on the same screen,
// so that neither covers the other (the race log during a race, with the lamps still in
// view). Toolkit-free: each window gives its rectangles in its own screen pixels.
//
// Threading contract: none needed; nothing here keeps state.

/// A rectangle of the screen: left and top, width and height, in pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
};

/// Where a window of `cx` × `cy` (its frame included) goes beside `main` (the main
/// window's frame) within `workArea` (the screen without its task bars): to the right,
/// else to the left, whichever has room, top edges level; where neither side has room,
/// the side with more of it, kept on the screen even if it then covers part of the main
/// window. Returns the new window's top left corner in `x` and `y`, and its size.
ScreenRect PlaceBeside(const ScreenRect& main, int cx, int cy, const ScreenRect& workArea);
