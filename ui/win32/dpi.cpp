#include "ui/win32/dpi.h"

namespace {

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);

template <typename Function>
Function User32Function(const char* name)
{
    HMODULE user32 = GetModuleHandleA("user32.dll");
    return user32 ? reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name))) : nullptr;
}

}  // namespace

int SystemMetricForWindow(HWND hWnd, int nIndex)
{
    static const auto getDpiForWindow = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
    static const auto getSystemMetricsForDpi = User32Function<GetSystemMetricsForDpiFn>("GetSystemMetricsForDpi");
    if (hWnd && getDpiForWindow && getSystemMetricsForDpi) {
        if (const UINT dpi = getDpiForWindow(hWnd); dpi != 0)
            return getSystemMetricsForDpi(nIndex, dpi);
    }
    return GetSystemMetrics(nIndex);
}
