// The bare 20 ms waker (what the reader's and the writer's cycles of old cost), and the
// latency of one passing at a time, from its CR out of the decoder to its record's ETX
// in at the transmitter, beside the bare relay's in the same run.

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

namespace {

/// `passings` latencies through a started bench, each sent after a random pause of up to
/// 20 ms (the old cycle, so that a passing met every phase of it alike).
std::vector<double> Latencies(LatencyProbe& probe, const Options& o)
{
    std::mt19937 random(o.seed);
    std::uniform_int_distribution<int> phaseUs(0, 19999);
    std::vector<double> latencies;
    for (int i = 0; i < o.latencyPassings; ++i) {
        double ms = 0;
        if (!probe.Next(phaseUs(random), ms))
            break;
        latencies.push_back(ms);
    }
    return latencies;
}

}  // namespace

void MeasureLatency(const BridgeLaunch& launch, const Options& o, const Combination& c, Report& report)
{
    // With its journal, as a race is run; the Windows build's bench bridge has none.
    JournalFolder journal;
    Bench bench(launch, c.link, launch.UnderWine() ? std::string() : journal.Path());
    bench.Start(c.protocol);
    LatencyProbe probe(bench, c.protocol);
    const std::vector<double> latencies = Latencies(probe, o);
    bench.Stop();
    const std::size_t wrong = probe.Wrong();

    // The floor in the same run: the bare relay in the same process on the same devices.
    // Its records are all the same, so only their time counts.
    bench.StartRelay(c.protocol);
    LatencyProbe relayProbe(bench, c.protocol);
    const Stats r = Summarise(Latencies(relayProbe, o));
    bench.Stop();

    const Stats s = Summarise(latencies);
    // The Windows build under Wine: its waits go through the Wine server.
    const bool wine = launch.UnderWine();
    const double medianTarget = wine ? 2.0 : 1.0;
    const double p99Target = wine ? 4.0 : 2.0;
    const std::string on =
        " (" + Name(c) + ", " + std::to_string(latencies.size()) + " passings" + (wine ? "" : ", journal on") + ")";
    report.rows.push_back({"latency CR out → ETX in, median" + on, Fixed(s.median, 2) + " ms",
                           "bare relay " + Fixed(r.median, 2) + " ms", Fixed(s.median / r.median, 2),
                           "≤ " + Fixed(medianTarget, 0) + " ms and ≤ 3 × the relay",
                           Met(s.median <= medianTarget && s.median <= 3.0 * r.median)});
    report.rows.push_back({"latency, 99th percentile" + on, Fixed(s.p99, 2) + " ms",
                           "bare relay " + Fixed(r.p99, 2) + " ms", Fixed(s.p99 / r.p99, 2),
                           "≤ " + Fixed(p99Target, 0) + " ms", Met(s.p99 <= p99Target)});
    report.rows.push_back({"latency, maximum" + on, Fixed(s.max, 2) + " ms", "bare relay " + Fixed(r.max, 2) + " ms",
                           Fixed(s.max / r.max, 2), "-", "-"});
    report.rows.push_back({"latency, minimum / 10th / 90th percentile" + on,
                           Fixed(s.min, 2) + " / " + Fixed(s.p10, 2) + " / " + Fixed(s.p90, 2) + " ms", "-", "-", "-",
                           "-"});
    const std::size_t sent = static_cast<std::size_t>(o.latencyPassings);
    if (latencies.size() != sent || wrong != 0)
        report.rows.push_back({"latency run, records" + on, Delivered(latencies.size(), latencies.size() - wrong, sent),
                               "-", "-", "all, exact", Met(false)});
}

}  // namespace harness
