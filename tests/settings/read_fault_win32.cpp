#include "read_fault.h"

#include "platform/windows_api.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "tests/support/import_hook_win32.h"
#include "settings_test_util.h"

extern "C" void* __imp_ReadFile;  // NOLINT(bugprone-reserved-identifier): the import slot's name

namespace {

std::atomic<bool> g_armed{false};
std::atomic<DWORD> g_volume{0};
std::atomic<DWORD> g_indexHigh{0};
std::atomic<DWORD> g_indexLow{0};
std::atomic<long long> g_failFrom{0};
std::unique_ptr<ImportHook> g_hook;

BOOL WINAPI FaultyReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (g_armed && overlapped == nullptr && ::GetFileInformationByHandle(file, &info)
        && info.dwVolumeSerialNumber == g_volume && info.nFileIndexHigh == g_indexHigh
        && info.nFileIndexLow == g_indexLow) {
        LARGE_INTEGER position{};
        ::SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT);
        if (position.QuadPart >= g_failFrom) {
            if (got != nullptr)
                *got = 0;
            ::SetLastError(ERROR_CRC);
            return FALSE;
        }
        size = static_cast<DWORD>(std::min<long long>(size, g_failFrom - position.QuadPart));
    }
    return g_hook->Original<decltype(&::ReadFile)>()(file, buffer, size, got, overlapped);
}

}  // namespace

namespace settings_test {

void FailReadsFrom(const std::string& path, long long offset)
{
    // Attributes only: no share mode stands in the way.
    const HANDLE file =
        ::CreateFileW(LongPath(path).c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = file != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(file, &info);
    if (file != INVALID_HANDLE_VALUE)
        ::CloseHandle(file);
    if (!known)
        return;
    g_volume = info.dwVolumeSerialNumber;
    g_indexHigh = info.nFileIndexHigh;
    g_indexLow = info.nFileIndexLow;
    g_failFrom = offset;
    if (!g_hook)
        g_hook = std::make_unique<ImportHook>(&__imp_ReadFile, AsSlotValue(&FaultyReadFile));
    g_armed = true;
}

void ClearReadFault()
{
    g_armed = false;
}

}  // namespace settings_test
