// CPU and wake-ups of the bridge process running with no traffic, against the floor of a
// thread that only wakes every 20 ms (the reader and the writer of old each were one).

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
    const long long wakeUps0 = VoluntaryWakeUps(bench.bridge.Pid());
    const long long cpu0 = bench.CpuMicros();
    const Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(o.idleSeconds));
    const long long cpu1 = bench.CpuMicros();
    const Clock::time_point t1 = Clock::now();
    const auto threads1 = ThreadCpu(bench.bridge.Pid());
    const long long wakeUps1 = VoluntaryWakeUps(bench.bridge.Pid());
    bench.Stop();
    const double elapsedUs = benchrig::Micros(t0, t1);
    const double cpuUs = static_cast<double>(cpu1 - cpu0);
    const double percent = 100.0 * cpuUs / elapsedUs;
    const double perMinute = cpuUs / elapsedUs * 60000.0;
    report.rows.push_back({"CPU of the bridge process running with no traffic (" + std::to_string(o.idleSeconds)
                               + " s, " + Name(o.main) + ")",
                           Fixed(perMinute, 0) + " ms per minute = " + Fixed(percent, 3) + " % of a core",
                           "one thread waking every 20 ms: " + Fixed(floorPerMinute, 0) + " ms/min",
                           Fixed(perMinute / floorPerMinute, 2), launch.UnderWine() ? "-" : "≤ 0.01 %",
                           launch.UnderWine() ? "-" : Met(percent <= 0.01)});
    // The cpu command itself wakes the main thread once each way; it is asked twice.
    const double perSecond = static_cast<double>(wakeUps1 - wakeUps0) / (elapsedUs / 1e6);
    report.rows.push_back({"wake-ups of the bridge process with no traffic (voluntary context switches of all its "
                           "threads, "
                               + std::to_string(o.idleSeconds) + " s, " + Name(o.main) + ")",
                           Fixed(perSecond, 2) + " a second", "two threads waking every 20 ms: 100 a second",
                           Fixed(perSecond / 100.0, 3), launch.UnderWine() ? "-" : "≤ 2 a second",
                           launch.UnderWine() ? "-" : Met(perSecond <= 2.0)});
    report.rows.push_back({"idle CPU by thread", PerThread(threads0, threads1, elapsedUs), "-", "-", "-", "-"});
}

}  // namespace harness
