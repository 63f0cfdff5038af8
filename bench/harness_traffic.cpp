// Traffic: a burst of records written to the decoder link at once, and passings at a
// steady rate for a while, each record checked against what the lap book expects.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "bench/harness_cpu.h"
#include "bench/harness_runs.h"

namespace harness {

BurstFigures RunBurst(Bench& bench, const Options& o)
{
    const Combination& c = o.main;
    LapBook book(c.protocol);
    std::vector<std::string> expected;
    std::string all;
    for (int i = 0; i < o.burst; ++i) {
        const DecoderPassing passing = benchrig::RacePassing(static_cast<uint64_t>(i), 50);
        expected.push_back(book.Expect(passing));
        all += BuildRecord(c.protocol, passing);
    }

    BurstFigures f;
    f.count = static_cast<std::size_t>(o.burst);
    const Clock::time_point start = Clock::now();
    // A pty takes about 18 KiB before it makes the writer wait; the rest follows as
    // fast as the bridge reads.
    std::atomic<bool> cancelled{false};
    std::thread sender([&] { bench.feed.SendUnless(all, cancelled); });
    const auto deadline = start + std::chrono::milliseconds(o.burst * 1000 / 30 + 30000);
    try {
        while (!bench.collector.WaitFor(f.count, 100) && Clock::now() < deadline)
            f.maxQueue = std::max<std::size_t>(f.maxQueue, std::stoul(bench.bridge.Ask("queue")));
    } catch (...) {
        cancelled.store(true);
        sender.join();
        throw;
    }
    cancelled.store(true);
    sender.join();
    const std::vector<TxCollector::Arrival> arrivals = bench.collector.All();
    f.arrived = arrivals.size();
    f.inPlace = InOrder(arrivals, expected);
    if (arrivals.size() >= 2) {
        f.drain = static_cast<double>(arrivals.size() - 1)
                  / (benchrig::Micros(arrivals.front().at, arrivals.back().at) / 1e6);
        f.firstMs = benchrig::Micros(start, arrivals.front().at) / 1000.0;
        f.wholeSeconds = benchrig::Micros(start, arrivals.back().at) / 1e6;
    }
    return f;
}

void MeasureBurst(const BridgeLaunch& launch, const Options& o, Report& report)
{
    const Combination& c = o.main;
    Bench bench(launch, c.link);
    bench.Start(c.protocol);
    const BurstFigures f = RunBurst(bench, o);
    bench.Stop();

    report.rows.push_back({"burst of " + std::to_string(o.burst) + " (" + Name(c) + "): delivered",
                           Delivered(f.arrived, f.inPlace, f.count), "-", "-", "all, in order",
                           Met(f.arrived == f.count && f.inPlace == f.count)});
    if (f.arrived >= 2) {
        report.rows.push_back({"burst drain rate", Fixed(f.drain, 1) + " records/s", "50/s with the 20 ms cycles",
                               Fixed(f.drain / kCycleCeiling, 3), "≥ 45/s", Met(f.drain >= 45.0)});
        report.rows.push_back({"burst: first record out after send / whole burst out",
                               Fixed(f.firstMs, 1) + " ms / " + Fixed(f.wholeSeconds, 2) + " s", "-", "-", "-", "-"});
    }
    report.rows.push_back(
        {"burst: longest channel queue seen", std::to_string(f.maxQueue) + " records", "-", "-", "-", "-"});
}

void MeasureSustained(const BridgeLaunch& launch, const Options& o, Report& report)
{
    const Combination& c = o.main;
    Bench bench(launch, c.link);
    bench.Start(c.protocol);
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const std::size_t count = static_cast<std::size_t>(std::llround(o.rate * o.sustainSeconds));
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / o.rate));
    const auto threads0 = ThreadCpu(bench.bridge.Pid());
    const long long cpu0 = bench.CpuMicros();
    const Clock::time_point t0 = Clock::now();
    const Clock::time_point first = t0 + std::chrono::milliseconds(10);
    const auto [expected, sent] = SendPaced(c.protocol, o.rate, count, first,
                                            [&](std::size_t, const std::string& bytes) { bench.feed.Send(bytes); });
    std::this_thread::sleep_until(first + period * static_cast<long>(count));
    const long long cpu1 = bench.CpuMicros();
    const Clock::time_point t1 = Clock::now();
    const auto threads1 = ThreadCpu(bench.bridge.Pid());
    const unsigned long queue = std::stoul(bench.bridge.Ask("queue"));
    const std::size_t arrivedAtEnd = bench.collector.Count();
    const int unread = bench.feed.Unread();
    bench.collector.WaitFor(count, 30000);
    const std::vector<TxCollector::Arrival> arrivals = bench.collector.All();
    bench.Stop();

    const std::string on =
        " (" + Fixed(o.rate, 0) + "/s for " + std::to_string(o.sustainSeconds) + " s, " + Name(c) + ")";
    const std::size_t good = InOrder(arrivals, expected);
    report.rows.push_back({"sustained" + on + ": delivered", Delivered(arrivals.size(), good, count), "-", "-",
                           "all, in order", Met(arrivals.size() == count && good == count)});
    std::string inFlight = std::to_string(count - std::min(count, arrivedAtEnd)) + " not yet out";
    if (unread >= 0)
        inFlight += ", " + std::to_string(unread) + " bytes unread at the source";
    report.rows.push_back({"sustained: channel queue at the end", std::to_string(queue) + " records (" + inFlight + ")",
                           "-", "-", "no growth", Met(queue <= 2)});
    std::vector<double> latencies;
    for (std::size_t i = 0; i < arrivals.size() && i < sent.size(); ++i)
        latencies.push_back(benchrig::Micros(sent[i], arrivals[i].at) / 1000.0);
    const Stats s = Summarise(latencies);
    report.rows.push_back({"sustained: latency median / p99 / max",
                           Fixed(s.median, 1) + " / " + Fixed(s.p99, 1) + " / " + Fixed(s.max, 1) + " ms", "-", "-",
                           "-", "-"});
    const double elapsedUs = benchrig::Micros(t0, t1);
    const double cpuUs = static_cast<double>(cpu1 - cpu0);
    report.rows.push_back({"CPU of the bridge process at " + Fixed(o.rate, 0) + " passings/s",
                           Fixed(cpuUs / elapsedUs * 60000.0, 0)
                               + " ms per minute = " + Fixed(100.0 * cpuUs / elapsedUs, 2) + " % of a core",
                           "-", "-", "-", "-"});
    report.rows.push_back(
        {"CPU at " + Fixed(o.rate, 0) + "/s by thread", PerThread(threads0, threads1, elapsedUs), "-", "-", "-", "-"});
}

}  // namespace harness
