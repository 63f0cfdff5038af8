// CPU of the bridge process running with no traffic, against the floor of a thread
// that only wakes every 20 ms.

#include <algorithm>
#include <chrono>
#include <thread>

#include "bench/harness_cpu.h"
#include "bench/harness_runs.h"

namespace harness {

void MeasureIdle(const BridgeLaunch& launch, const Options& o, Report& report)
{
    const double floorPerMinute = WakeFloorMsPerMinute(std::min(o.idleSeconds, 10));
    Bench bench(launch, o.main.link);
    bench.Start(o.main.protocol);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto threads0 = ThreadCpu(bench.bridge.Pid());
    const long long cpu0 = bench.CpuMicros();
    const Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(o.idleSeconds));
    const long long cpu1 = bench.CpuMicros();
    const Clock::time_point t1 = Clock::now();
    const auto threads1 = ThreadCpu(bench.bridge.Pid());
    bench.Stop();
    const double elapsedUs = benchrig::Micros(t0, t1);
    const double cpuUs = static_cast<double>(cpu1 - cpu0);
    const double percent = 100.0 * cpuUs / elapsedUs;
    const double perMinute = cpuUs / elapsedUs * 60000.0;
    report.rows.push_back({"CPU of the bridge process running with no traffic (" + std::to_string(o.idleSeconds)
                               + " s, " + Name(o.main) + ")",
                           Fixed(perMinute, 0) + " ms per minute = " + Fixed(percent, 3) + " % of a core",
                           "one thread waking every 20 ms: " + Fixed(floorPerMinute, 0) + " ms/min",
                           Fixed(perMinute / floorPerMinute, 2), "< 0.5 %", Met(percent < 0.5)});
    report.rows.push_back({"idle CPU by thread", PerThread(threads0, threads1, elapsedUs), "-", "-", "-", "-"});
}

}  // namespace harness
