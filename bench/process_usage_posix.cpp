#include "bench/process_usage.h"

#include <sys/resource.h>

#include <fstream>

namespace benchrig {

namespace {

long long Micros(const rusage& usage)
{
    auto micros = [](const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

}  // namespace

long long ProcessCpuMicros()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return Micros(usage);
}

long long ThreadCpuMicros()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return Micros(usage);
}

std::string MemoryKb()
{
    // VmRSS and VmHWM
    std::ifstream status("/proc/self/status");
    std::string line;
    long rss = -1;
    long hwm = -1;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            rss = std::stol(line.substr(6));
        else if (line.rfind("VmHWM:", 0) == 0)
            hwm = std::stol(line.substr(6));
    }
    return std::to_string(rss) + " " + std::to_string(hwm);
}

}  // namespace benchrig
