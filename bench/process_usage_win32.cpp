#include "bench/process_usage.h"

#include "platform/windows_api.h"
#include <psapi.h>

namespace benchrig {

namespace {

long long Micros(const FILETIME& kernel, const FILETIME& user)
{
    auto units = [](const FILETIME& t) {
        return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (units(kernel) + units(user)) / 10;  // 100 ns units
}

}  // namespace

long long ProcessCpuMicros()
{
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user))
        return -1;
    return Micros(kernel, user);
}

long long ThreadCpuMicros()
{
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user))
        return -1;
    return Micros(kernel, user);
}

std::string MemoryKb()
{
    // The working set is Windows' resident size.
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return "-1 -1";
    return std::to_string(counters.WorkingSetSize / 1024) + " " + std::to_string(counters.PeakWorkingSetSize / 1024);
}

}  // namespace benchrig
