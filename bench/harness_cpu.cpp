#include "bench/harness_cpu.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "bench/bench_rig.h"
#include "bench/harness_report.h"
#include "platform/platform.h"

namespace harness {

using benchrig::Clock;

std::pair<long long, long long> MachineCpu()
{
    std::ifstream stat("/proc/stat");
    std::string cpu;
    long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    const long long busy = user + nice + system + irq + softirq + steal;
    return {busy, busy + idle + iowait};
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    return Fixed(one, 2) + " " + Fixed(five, 2) + " " + Fixed(fifteen, 2);
}

std::vector<std::pair<int, long long>> ThreadCpu(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<int> ids;
    if (DIR* dir = ::opendir(tasks.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ids.push_back(std::atoi(entry->d_name));
        ::closedir(dir);
    }
    std::sort(ids.begin(), ids.end());
    std::vector<std::pair<int, long long>> threads;
    for (int tid : ids) {
        std::ifstream stat(tasks + "/" + std::to_string(tid) + "/schedstat");
        long long ns = 0;
        if (stat >> ns)
            threads.emplace_back(tid, ns);
    }
    return threads;
}

long long VoluntaryWakeUps(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    long long total = 0;
    if (DIR* dir = ::opendir(tasks.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream status(tasks + "/" + entry->d_name + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                    total += std::atoll(line.c_str() + line.find(':') + 1);
        }
        ::closedir(dir);
    }
    return total;
}

std::string PerThread(const std::vector<std::pair<int, long long>>& before,
                      const std::vector<std::pair<int, long long>>& after, double elapsedUs)
{
    static const char* const kNames[] = {"main", "writer", "reader"};
    std::string text;
    std::size_t i = 0;
    for (const auto& [tid, ns] : after) {
        long long start = 0;
        for (const auto& [oldTid, oldNs] : before)
            if (oldTid == tid)
                start = oldNs;
        if (!text.empty())
            text += ", ";
        text += std::string(i < 3 ? kNames[i] : "other") + " "
                + Fixed(static_cast<double>(ns - start) / 1000.0 / elapsedUs * 60000.0, 0);
        ++i;
    }
    return text + " ms/min";
}

double WakeFloorMsPerMinute(int seconds)
{
    double perMinute = 0;
    std::thread floor([&] {
        auto threadCpuUs = [] {
            struct rusage usage {};
            ::getrusage(RUSAGE_THREAD, &usage);
            return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec
                   + usage.ru_stime.tv_usec;
        };
        const double cpu0 = threadCpuUs();
        const Clock::time_point t0 = Clock::now();
        while (Clock::now() - t0 < std::chrono::seconds(seconds))
            plat::Sleep(20);
        perMinute = (threadCpuUs() - cpu0) / benchrig::Micros(t0, Clock::now()) * 60000.0;
    });
    floor.join();
    return perMinute;
}

}  // namespace harness
