#pragma once
// The harness's runs, one kind a file: the bare 20 ms waker and the latency of one
// passing at a time (harness_latency.cpp), a burst and a sustained rate
// (harness_traffic.cpp), idle CPU (harness_idle.cpp), memory over many passings
// (harness_memory.cpp) and what the journal costs (harness_journal.cpp). Each run starts
// the bridge processes it needs and adds its figures to the report; a run that cannot
// go on throws.

#include <cstddef>
#include <string>

#include "bench/harness_options.h"
#include "bench/harness_peers.h"
#include "bench/harness_report.h"

namespace harness {

/// The reader's and the writer's cycle, and the records a second that one a cycle lets out.
constexpr double kCycleMs = 20.0;
constexpr double kCycleCeiling = 1000.0 / kCycleMs;  // records per second

/// The bare 20 ms waker in the bridge process: the floor of every cycle of the
/// reader and the writer on the bridge's system.
void MeasureWaker(const BridgeLaunch& launch, const Options& o, Report& report);
void MeasureLatency(const BridgeLaunch& launch, const Options& o, const Combination& c, Report& report);
void MeasureBurst(const BridgeLaunch& launch, const Options& o, Report& report);
void MeasureSustained(const BridgeLaunch& launch, const Options& o, Report& report);
void MeasureIdle(const BridgeLaunch& launch, const Options& o, Report& report);
void MeasureMemory(const BridgeLaunch& launch, const Options& o, DecoderProtocol protocol, Report& report);
/// The same bridge with and without its journal: latency with both running side by
/// side and the passings taking turns, the burst one after the other, idle CPU side by
/// side. Side by side, both meet the same load of the machine.
void MeasureJournal(const BridgeLaunch& launch, const Options& o, Report& report);

/// One passing at a time through a running bench, each timed from just before its
/// bytes go to the decoder link until its record's ETX arrives.
class LatencyProbe {
public:
    LatencyProbe(Bench& bench, DecoderProtocol protocol) : m_bench(bench), m_protocol(protocol), m_book(protocol) {}

    /// The latency of the next passing in ms; false when its record did not come
    /// within 5 s. `phaseUs` is waited first.
    bool Next(int phaseUs, double& ms);
    std::size_t Wrong() const { return m_wrong; }

private:
    Bench& m_bench;
    DecoderProtocol m_protocol;
    LapBook m_book;
    std::size_t m_count = 0;
    std::size_t m_wrong = 0;
};

struct BurstFigures {
    std::size_t count = 0;
    std::size_t arrived = 0;
    std::size_t inPlace = 0;
    double drain = 0;  ///< records a second, first ETX to last
    double firstMs = 0;  ///< from the send to the first record's ETX
    double wholeSeconds = 0;  ///< from the send to the last record's ETX
    std::size_t maxQueue = 0;
};

/// `o.burst` records for 50 transponders written at once to a running bench.
BurstFigures RunBurst(Bench& bench, const Options& o);

}  // namespace harness
