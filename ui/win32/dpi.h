#pragma once
// The screen's scale as a window sees it. The program is per-monitor DPI aware (its
// manifest), so a window on a screen at 150 % works in pixels of that screen; the calls
// that tell a window's DPI came with Windows 10 (1607) and are looked up at run time, with
// the system's DPI in their place on a Windows that lacks them.

#include "platform/windows_api.h"

/// GetSystemMetrics(nIndex) at the DPI of the screen hWnd is on.
int SystemMetricForWindow(HWND hWnd, int nIndex);
