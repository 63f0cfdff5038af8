// The bare 20 ms waker, and the latency of one passing at a time: from its CR out of
// the decoder to its record's ETX in at the transmitter.

#include <chrono>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/harness_runs.h"

namespace harness {

void MeasureWaker(const BridgeLaunch& launch, const Options& o, Report& report)
{
    CBridgeProcess bridge(launch.Command("-"), launch.Environment());
    std::istringstream answer(bridge.Ask("waker " + std::to_string(o.wakerSeconds), o.wakerSeconds * 1000 + 30000));
    std::size_t cycles = 0;
    double median = 0, p99 = 0, mean = 0, cpu = 0;
    answer >> cycles >> median >> p99 >> mean;
    answer >> cpu;
    report.wakerCycleMs = median;
    const std::string on = " (plat::Sleep(20) in a loop, " + std::to_string(cycles) + " cycles)";
    report.rows.push_back({"bare 20 ms waker: cycle median / p99 / mean" + on,
                           Fixed(median, 2) + " / " + Fixed(p99, 2) + " / " + Fixed(mean, 2) + " ms", "20 ms asked",
                           Fixed(median / kCycleMs, 3), "-", "-"});
    report.rows.push_back({"bare 20 ms waker: CPU of its thread", Fixed(cpu, 0) + " ms/min", "-", "-", "-", "-"});
}

bool LatencyProbe::Next(int phaseUs, double& ms)
{
    const DecoderPassing passing = benchrig::RacePassing(static_cast<uint64_t>(m_count), 8);
    const std::string expected = m_book.Expect(passing);
    const std::string bytes = BuildRecord(m_protocol, passing);
    std::this_thread::sleep_for(std::chrono::microseconds(phaseUs));
    const Clock::time_point sent = Clock::now();
    m_bench.feed.Send(bytes);
    ++m_count;
    if (!m_bench.collector.WaitFor(m_count, 5000))
        return false;
    const TxCollector::Arrival arrival = m_bench.collector.At(m_count - 1);
    m_wrong += arrival.record != expected;
    ms = benchrig::Micros(sent, arrival.at) / 1000.0;
    return true;
}

void MeasureLatency(const BridgeLaunch& launch, const Options& o, const Combination& c, Report& report)
{
    Bench bench(launch, c.link);
    bench.Start(c.protocol);
    LatencyProbe probe(bench, c.protocol);
    std::mt19937 random(o.seed);
    // After each arrival the next passing waits a random part of a cycle, so that its
    // CR meets the reader at every phase of the 20 ms cycle alike.
    std::uniform_int_distribution<int> phaseUs(0, 19999);
    std::vector<double> latencies;
    for (int i = 0; i < o.latencyPassings; ++i) {
        double ms = 0;
        if (!probe.Next(phaseUs(random), ms))
            break;
        latencies.push_back(ms);
    }
    bench.Stop();
    const std::size_t wrong = probe.Wrong();

    const Stats s = Summarise(latencies);
    const std::string on = " (" + Name(c) + ", " + std::to_string(latencies.size()) + " passings)";
    report.rows.push_back({"latency CR out → ETX in, median" + on, Fixed(s.median, 1) + " ms", "20 ms design",
                           Fixed(s.median / kCycleMs, 2), "≤ 25 ms", Met(s.median <= 25.0)});
    report.rows.push_back({"latency, 99th percentile" + on, Fixed(s.p99, 1) + " ms", "20 ms design",
                           Fixed(s.p99 / kCycleMs, 2), "≤ 45 ms", Met(s.p99 <= 45.0)});
    report.rows.push_back(
        {"latency, maximum" + on, Fixed(s.max, 1) + " ms", "20 ms design", Fixed(s.max / kCycleMs, 2), "-", "-"});
    report.cycleFigures.push_back({"latency median (" + Name(c) + ")", s.median});
    report.cycleFigures.push_back({"latency 99th percentile (" + Name(c) + ")", s.p99});
    report.rows.push_back({"latency, minimum / 10th / 90th percentile" + on,
                           Fixed(s.min, 1) + " / " + Fixed(s.p10, 1) + " / " + Fixed(s.p90, 1) + " ms", "-", "-", "-",
                           "-"});
    const std::size_t sent = static_cast<std::size_t>(o.latencyPassings);
    if (latencies.size() != sent || wrong != 0)
        report.rows.push_back({"latency run, records" + on, Delivered(latencies.size(), latencies.size() - wrong, sent),
                               "-", "-", "all, exact", Met(false)});
}

}  // namespace harness
