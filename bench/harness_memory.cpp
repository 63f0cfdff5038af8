// Memory of the bridge process over many passings: its peak resident size after the
// first thousand and after all of them, with most passings driven straight through the
// engine's decoder and lap table, since a run takes at most one per 20 ms cycle.

#include <atomic>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "bench/harness_runs.h"

namespace harness {

void MeasureMemory(const BridgeLaunch& launch, const Options& o, DecoderProtocol protocol, Report& report)
{
    constexpr long kSegment = 1000;
    constexpr int kTransponders = 100;
    Bench bench(launch, Link::Pty);
    LapBook book(protocol);
    uint64_t k = 0;

    // kSegment passings through the running engine, as fast as its cycles take them;
    // answers VmRSS and VmHWM once the run has stopped. Both figures are taken after a
    // Stop, since the first Stop of a process leaves about 64 kB resident for good.
    auto runSegment = [&](std::pair<long, long>& memory) {
        bench.Start(protocol);
        book.NewRun();
        std::vector<std::string> expected;
        for (long i = 0; i < kSegment; ++i) {
            // A few passings ahead of the transmitter, so that the source never runs dry.
            if (i >= 10 && !bench.collector.WaitFor(static_cast<std::size_t>(i - 9), 10000))
                throw std::runtime_error("memory run: passings stopped coming out");
            const DecoderPassing passing = benchrig::RacePassing(k++, kTransponders);
            expected.push_back(book.Expect(passing));
            bench.feed.Send(BuildRecord(protocol, passing));
        }
        if (!bench.collector.WaitFor(kSegment, 30000)
            || InOrder(bench.collector.All(), expected) != static_cast<std::size_t>(kSegment))
            throw std::runtime_error("memory run: records lost or wrong");
        bench.Stop();
        std::istringstream mem(bench.bridge.Ask("mem"));
        mem >> memory.first >> memory.second;
    };

    std::pair<long, long> after1k;
    runSegment(after1k);

    // The middle passings go through the engine's own decoder and lap table on the same
    // pty, called directly, and each record is built; see docs/performance.md.
    const long direct = o.memoryPassings - 2 * kSegment;
    const uint64_t firstDirect = k;
    std::atomic<bool> cancelled{false};
    std::thread feeder([&] {
        std::string chunk;
        for (long i = 0; i < direct && !cancelled.load(); ++i) {
            chunk +=
                BuildRecord(protocol, benchrig::RacePassing(firstDirect + static_cast<uint64_t>(i), kTransponders));
            if (chunk.size() > 2000 || i + 1 == direct) {
                bench.feed.SendUnless(chunk, cancelled);
                chunk.clear();
            }
        }
    });
    const int type = ProtocolNumber(protocol);
    const Clock::time_point t0 = Clock::now();
    std::string answer;
    try {
        answer = bench.bridge.Ask("direct " + std::to_string(type) + " " + std::to_string(kDecoderPort) + " "
                                      + std::to_string(direct),
                                  static_cast<int>(direct / 100 + 120000));
    } catch (...) {
        cancelled.store(true);
        feeder.join();
        throw;
    }
    feeder.join();
    const double directSeconds = benchrig::Micros(t0, Clock::now()) / 1e6;
    std::pair<long, long> afterDirect;
    {
        std::istringstream mem(bench.bridge.Ask("mem"));
        mem >> afterDirect.first >> afterDirect.second;
    }
    k += static_cast<uint64_t>(direct);

    std::pair<long, long> afterAll;
    runSegment(afterAll);

    const std::string total = std::to_string(o.memoryPassings);
    const std::string on =
        std::string(" (") + ProtocolName(protocol) + "/pty, " + std::to_string(kTransponders) + " transponders)";
    report.rows.push_back({"peak RSS of the bridge process after 1,000 passings" + on,
                           std::to_string(after1k.second) + " kB", "-", "-", "-", "-"});
    report.rows.push_back(
        {"peak RSS after " + total + " passings" + on, std::to_string(afterAll.second) + " kB", "-", "-", "-", "-"});
    const long growth = afterAll.second - after1k.second;
    report.rows.push_back({"peak RSS growth, 1,000 → " + total + " passings" + on + "; RSS "
                               + std::to_string(after1k.first) + " → " + std::to_string(afterAll.first) + " kB",
                           std::to_string(growth) + " kB", "0", "-", "< 1024 kB", Met(growth < 1024)});
    report.rows.push_back({"memory run" + on + ": passings driven directly; peak RSS after them",
                           std::to_string(direct) + " in " + Fixed(directSeconds, 1) + " s; "
                               + std::to_string(afterDirect.second) + " kB",
                           "-", "-", "-", "-"});
}

}  // namespace harness
