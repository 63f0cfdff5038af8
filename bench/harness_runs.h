#pragma once
// The harness's runs, one kind a file: the bare 20 ms waker and the latency of one
// passing at a time (harness_latency.cpp), a burst and a sustained rate
// (harness_traffic.cpp), idle CPU (harness_idle.cpp), memory over many passings
// (harness_memory.cpp), what the journal costs (harness_journal.cpp) and what the web view
// costs (harness_web.cpp), both measured side by side (harness_compare.cpp). Each run starts
// the bridge processes it needs and adds its figures to the report; a run that cannot
// go on throws.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "bench/harness_options.h"
#include "bench/harness_peers.h"
#include "bench/harness_report.h"

namespace harness {

/// The reader's and the writer's cycle of old, and the records a second that one a cycle
/// let out: the "before" the figures are set against.
constexpr double kCycleMs = 20.0;
constexpr double kCycleCeiling = 1000.0 / kCycleMs;  // records per second

/// The bare 20 ms waker in the bridge process: what each cycle of the reader and the
/// writer of old cost on the bridge's system.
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
/// The same bridge, both with their journal, with and without the web view serving a
/// page that reads its stream: latency side by side, the burst, and a long run of
/// o.webRate passings a second through both at once with their memory sampled.
void MeasureWeb(const BridgeLaunch& launch, const Options& o, Report& report);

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

// ---- with and without (harness_compare.cpp) -------------------------------------------

/// A folder of the harness's own for the journal of the bridge processes.
class JournalFolder {
public:
    JournalFolder();
    ~JournalFolder();
    JournalFolder(const JournalFolder&) = delete;
    JournalFolder& operator=(const JournalFolder&) = delete;

    const std::string& Path() const { return m_path; }
    /// Event lines in the day files, and how many lines the "dropped" lines count.
    std::pair<std::size_t, unsigned long> Lines() const;

private:
    std::string m_path;
};

/// "with / without" of two figures, and the first as a share of the second; `without`
/// names what the second lacks ("the journal"). Met within `worstRatio` of the second, or
/// within `slack` (in `unit`, higher-is-worse figures only) of it, whichever allows more.
Row Compare(const std::string& figure, double on, double off, int decimals, const std::string& unit, double worstRatio,
            const std::string& without, bool higherIsWorse = true, double slack = 0);
/// How far apart two latencies may be on noise alone, whatever their ratio: a fifth of a
/// millisecond, about what the 99th percentile of two runs of a few hundred passings on a
/// shared machine differs by, and a tenth of the Linux bridge's own 99th-percentile
/// target, so a real cost of that size would still be within every latency target.
constexpr double kLatencySlackMs = 0.2;
/// The same for idle CPU: 6 ms a minute is 0.01 % of a core, the idle run's own target.
constexpr double kIdleCpuSlackMsPerMinute = 6.0;
/// The latency of two running benches side by side, the passings taking turns (which
/// goes first changing each time, so that neither always follows the other): median and
/// 99th percentile of `on` against `off`, within 5 % or kLatencySlackMs. `what` begins
/// each figure's name.
void CompareLatency(Bench& off, Bench& on, const Combination& c, const Options& o, const std::string& what,
                    const std::string& without, Report& report);
/// A burst through a bench made by `makeOff`, then through one made by `makeOn`: all
/// delivered in order, and the drain rates within 5 %.
void CompareBurst(const std::function<std::unique_ptr<Bench>()>& makeOff,
                  const std::function<std::unique_ptr<Bench>()>& makeOn, const Options& o, const std::string& what,
                  const std::string& without, Report& report);

}  // namespace harness
