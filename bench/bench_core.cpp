// What one passing costs the reader thread, apart from its 20 ms pauses: decoding
// from a real link (pty or loopback TCP) with the lap lookup in the SQLite table,
// the lap lookup alone, and building the record; each beside a floor that does the
// same passings with a plain hash map. The summary at the end sets every rate
// against its floor and against the 50 passings/s the cycle allows.
//
// Rates are per second of the benchmark thread's CPU time, system calls included:
// on a machine shared with other work the wall clock would measure the sharing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_rig.h"
#include "core/run/bridge_engine.h"
#include "core/run/lap_table.h"
#include "core/run/tx_channel.h"
#include "links/serial_port_map.h"
#include "store/sql_database.h"

namespace {

using benchrig::RacePassing;

constexpr int kTransponderCounts[] = {1, 100, 10000};
constexpr DecoderProtocol kProtocols[] = {DecoderProtocol::Tranx2, DecoderProtocol::Tranx25, DecoderProtocol::P3,
                                          DecoderProtocol::RMonitor};
/// Passings written to the link at once. They must fit the 4 KiB a pty's reading side
/// holds, or the wait for them below could never end.
constexpr int kBatch = 64;
constexpr int kSourcePort = 201;
constexpr double kCycleCeiling = 50.0;  // one passing per 20 ms cycle

enum class Link { Pty, Tcp };

const char* LinkName(Link link)
{
    return link == Link::Pty ? "pty" : "tcp";
}

/// A decoder link into an engine whose source is opened the way Start opens it, but
/// with no reader thread: the benchmark calls the decoder itself.
class DecoderSource {
public:
    DecoderSource(CBridgeEngine& engine, DecoderProtocol protocol, Link link) : m_engine(engine), m_link(link)
    {
        SetSerialPortsDirectory(m_ports.Path());
        if (link == Link::Pty) {
            m_pty = std::make_unique<benchrig::PtyDevice>();
            m_ports.Link(kSourcePort, m_pty->SlaveName());
            engine.SetRun(kComSerial, benchrig::BridgeProtocol(protocol), false);
            if (!engine.OpenSourceWithoutReader(kSourcePort, ""))
                throw std::runtime_error("source pty did not open");
        } else {
            m_tcp = std::make_unique<benchrig::TcpDevice>();
            engine.SetRun(kComNetwork, benchrig::BridgeProtocol(protocol), false);
            if (!engine.OpenSourceWithoutReader(m_tcp->Port(), "127.0.0.1") || !m_tcp->Accept(5000))
                throw std::runtime_error("source connection failed");
        }
    }
    ~DecoderSource()
    {
        m_engine.CloseSourceWithoutReader();
        SetSerialPortsDirectory("");
    }

    /// Hands the bytes to the bridge's side of the link and waits until it can read
    /// them all, so that the timed part only reads. False when they did not get there.
    bool Send(const std::string& bytes)
    {
        if (m_link == Link::Tcp) {
            m_tcp->Send(bytes);
            return true;
        }
        m_pty->Send(bytes);
        return m_pty->WaitReadable(static_cast<int>(bytes.size()), 5000);
    }

private:
    CBridgeEngine& m_engine;
    Link m_link;
    benchrig::PortsFolder m_ports;
    std::unique_ptr<benchrig::PtyDevice> m_pty;
    std::unique_ptr<benchrig::TcpDevice> m_tcp;
};

/// The table of a race already under way: every transponder has passed once.
void FillTable(SqlDatabase& db, int transponders)
{
    for (int k = 0; k < transponders; ++k) {
        const DecoderPassing p = RacePassing(static_cast<uint64_t>(k), transponders);
        RecordPassing(db, static_cast<int>(p.transponder), p.timeMs * 0.001);
    }
}

/// One call of the engine's decoder for `protocol`: the Tranx ones as the engine has
/// always offered them, the others through the parser the source's opening made, which
/// keeps its state across calls as a run's reader does.
int DecodeOnce(CBridgeEngine& engine, DecoderProtocol protocol, unsigned* transponder, double* lap)
{
    switch (protocol) {
    case DecoderProtocol::Tranx2: return engine.DecodeTranx2(transponder, lap);
    case DecoderProtocol::Tranx25: return engine.DecodeTranx25(transponder, lap);
    default: return engine.DecodeRunProtocol(transponder, lap);
    }
}

/// Decodes `count` passings waiting at the source with the engine's decoder for
/// `protocol`; false when the link is lost or they do not all come.
bool DecodePassings(CBridgeEngine& engine, DecoderProtocol protocol, int count)
{
    int idle = 0;
    for (int got = 0; got < count;) {
        unsigned transponder = 0;
        double lap = 0.0;
        const int r = DecodeOnce(engine, protocol, &transponder, &lap);
        if (r < 0 || (r == 0 && ++idle > 1000000))
            return false;
        got += r;
    }
    return true;
}

/// Hands the feed's session (RMonitor's competitors) to the bridge in pieces a pty holds,
/// each read to its end; false when a piece did not get there.
bool SendSession(DecoderSource& source, CBridgeEngine& engine, DecoderProtocol protocol, int transponders)
{
    std::vector<uint32_t> numbers;
    for (int k = 0; k < transponders; ++k)
        numbers.push_back(RacePassing(static_cast<uint64_t>(k), transponders).transponder);
    const std::string session = SessionRecords(protocol, numbers);
    constexpr std::size_t kPiece = 2048;
    for (std::size_t at = 0; at < session.size(); at += kPiece) {
        if (!source.Send(session.substr(at, kPiece)))
            return false;
        unsigned transponder = 0;
        double lap = 0.0;
        // Read until nothing waits: a session completes no passing.
        for (int idle = 0; idle < 3;)
            idle += DecodeOnce(engine, protocol, &transponder, &lap) == 0 ? 1 : 0;
    }
    return true;
}

/// The byte a record of `protocol` ends with, for the floor to count records by.
unsigned char RecordEnd(DecoderProtocol protocol)
{
    return protocol == DecoderProtocol::P3 ? 0x8F : '\r';
}

std::string Batch(DecoderProtocol protocol, uint64_t first, int transponders)
{
    std::string bytes;
    for (int i = 0; i < kBatch; ++i)
        bytes += BuildRecord(protocol, RacePassing(first + static_cast<uint64_t>(i), transponders));
    return bytes;
}

// Passings through the engine's own decoder, which reads byte by byte from the link
// and looks the lap up in the engine's table.
void DecodeBench(benchmark::State& state, DecoderProtocol protocol, Link link, int transponders)
{
    CBridgeEngine engine;
    DecoderSource source(engine, protocol, link);
    if (!SendSession(source, engine, protocol, transponders)) {
        state.SkipWithError("the session did not reach the bridge");
        return;
    }
    // A race already under way: every transponder has passed once, through the same
    // decoder into the engine's table.
    uint64_t next = 0;
    for (; next < static_cast<uint64_t>(transponders); next += kBatch) {
        const int count = static_cast<int>(std::min<uint64_t>(kBatch, static_cast<uint64_t>(transponders) - next));
        std::string bytes;
        for (int i = 0; i < count; ++i)
            bytes += BuildRecord(protocol, RacePassing(next + static_cast<uint64_t>(i), transponders));
        if (!source.Send(bytes) || !DecodePassings(engine, protocol, count)) {
            state.SkipWithError("the table could not be filled through the link");
            return;
        }
    }
    next = static_cast<uint64_t>(transponders);
    for (auto _ : state) {
        state.PauseTiming();
        if (!source.Send(Batch(protocol, next, transponders))) {
            state.SkipWithError("the batch did not reach the bridge's side of the pty");
            return;
        }
        next += kBatch;
        state.ResumeTiming();
        if (!DecodePassings(engine, protocol, kBatch)) {
            state.SkipWithError("link lost, or the passings did not arrive");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The floor of the line above: the same bytes read through the same engine call from
// the same link, with the lap looked up in a hash map when a record ends.
void LinkFloorBench(benchmark::State& state, DecoderProtocol protocol, Link link, int transponders)
{
    CBridgeEngine engine;
    DecoderSource source(engine, protocol, link);
    std::unordered_map<int, double> table;
    uint64_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const uint64_t first = next;
        if (!source.Send(Batch(protocol, first, transponders))) {
            state.SkipWithError("the batch did not reach the bridge's side of the pty");
            return;
        }
        next += kBatch;
        state.ResumeTiming();
        int idle = 0;
        for (int got = 0; got < kBatch;) {
            unsigned char byte = 0;
            const int r = engine.ReadSourceByte(&byte);
            if (r < 0) {
                state.SkipWithError("link lost");
                return;
            }
            if (r == 0 && ++idle > 1000000) {
                state.SkipWithError("passings did not arrive");
                return;
            }
            if (r > 0 && byte == RecordEnd(protocol)) {
                const DecoderPassing p = RacePassing(first + static_cast<uint64_t>(got), transponders);
                const double seconds = p.timeMs * 0.001;
                auto [slot, inserted] = table.try_emplace(static_cast<int>(p.transponder), seconds);
                const double lap = inserted ? 0.0 : seconds - slot->second;
                slot->second = seconds;
                benchmark::DoNotOptimize(lap);
                ++got;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void RecordPassingBench(benchmark::State& state, int transponders)
{
    SqlDatabase db;
    db.Open(":memory:");
    CreateLapTable(db);
    FillTable(db, transponders);
    uint64_t k = static_cast<uint64_t>(transponders);
    for (auto _ : state) {
        const DecoderPassing p = RacePassing(k++, transponders);
        benchmark::DoNotOptimize(RecordPassing(db, static_cast<int>(p.transponder), p.timeMs * 0.001));
    }
    state.SetItemsProcessed(state.iterations());
}

void HashMapFloorBench(benchmark::State& state, int transponders)
{
    std::unordered_map<int, double> table;
    uint64_t k = 0;
    for (; k < static_cast<uint64_t>(transponders); ++k) {
        const DecoderPassing p = RacePassing(k, transponders);
        table.emplace(static_cast<int>(p.transponder), p.timeMs * 0.001);
    }
    for (auto _ : state) {
        const DecoderPassing p = RacePassing(k++, transponders);
        const double seconds = p.timeMs * 0.001;
        auto [slot, inserted] = table.try_emplace(static_cast<int>(p.transponder), seconds);
        const double lap = inserted ? 0.0 : seconds - slot->second;
        slot->second = seconds;
        benchmark::DoNotOptimize(lap);
    }
    state.SetItemsProcessed(state.iterations());
}

/// Laps of a few seconds to a few minutes, to the millisecond.
std::vector<double> SomeLaps()
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> ms(1000, 300000);
    std::vector<double> laps(1024);
    for (double& lap : laps)
        lap = ms(random) * 0.001;
    laps[0] = 0.0;
    return laps;
}

void FormatLapTimeBench(benchmark::State& state)
{
    const std::vector<double> laps = SomeLaps();
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatLapTime(laps[i++ & 1023]));
    state.SetItemsProcessed(state.iterations());
}

// The reader's hand-off of one passing, apart from the append to the queue: the
// display number and the record.
void BuildLapRecordBench(benchmark::State& state, int transponders)
{
    const std::vector<double> laps = SomeLaps();
    uint64_t k = 0;
    for (auto _ : state) {
        const DecoderPassing p = RacePassing(k, transponders);
        benchmark::DoNotOptimize(BuildLapRecord(p.transponder % 1000000u, laps[k++ & 1023]));
    }
    state.SetItemsProcessed(state.iterations());
}

// The floor for the two above: the same record put together with plain appends.
void RecordFloorBench(benchmark::State& state)
{
    const std::vector<double> laps = SomeLaps();
    uint64_t k = 0;
    char record[32];
    for (auto _ : state) {
        const double lap = laps[k & 1023];
        // The laps are positive, where adding a half rounds as lround does, without its call.
        const unsigned ms = static_cast<unsigned>(lap * 1000.0 + 0.5);  // NOLINT(bugprone-incorrect-roundings)
        const int n =
            std::snprintf(record, sizeof record, "\x02%07u%01u%02u%04u\x03", static_cast<unsigned>(1001 + (k & 7)),
                          ms / 60000u, ms / 1000u % 60u, ms % 1000u * 10u);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(record);
        ++k;
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- the summary --------------------------------------------------------------------

/// Keeps the rate of every benchmark (the median when repeated) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            const auto rate = run.counters.find("items_per_second");
            if (rate == run.counters.end())
                continue;
            // A median replaces the single runs it summarises.
            const std::string& name = run.run_name.function_name;
            if (median || m_rates.find(name) == m_rates.end() || !m_fromMedian[name])
                m_rates[name] = rate->second.value;
            m_fromMedian[name] = m_fromMedian[name] || median;
        }
    }

    double Rate(const std::string& name) const
    {
        const auto it = m_rates.find(name);
        return it == m_rates.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> m_rates;
    std::map<std::string, bool> m_fromMedian;
};

std::string Rate(double perSecond)
{
    char text[32];
    if (perSecond <= 0.0)
        return "-";
    if (perSecond >= 1e6)
        std::snprintf(text, sizeof text, "%.2f M/s", perSecond / 1e6);
    else if (perSecond >= 1e3)
        std::snprintf(text, sizeof text, "%.1f k/s", perSecond / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f /s", perSecond);
    return text;
}

std::string Ratio(double value)
{
    char text[32];
    if (value <= 0.0)
        return "-";
    std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : "%.2f", value);
    return text;
}

void PrintSummary(const SummaryReporter& r)
{
    // "cost × floor": how many times the floor's time one passing takes here.
    std::printf("\nRates per second of CPU time.\n");
    std::printf("\n| decoding + lap lookup | transponders | passings/s | link + hash map floor | cost × that floor "
                "| hash map floor | cost × that floor | passings/s ÷ 50 |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const char* proto : {"tranx2", "tranx25", "p3", "rmonitor"}) {
        for (const char* link : {"pty", "tcp"}) {
            for (int n : kTransponderCounts) {
                const std::string tail = std::string(proto) + "/" + link + "/" + std::to_string(n);
                const double rate = r.Rate("Decode/" + tail);
                const double linkFloor = r.Rate("LinkFloor/" + tail);
                const double mapFloor = r.Rate("HashMapFloor/" + std::to_string(n));
                std::printf("| %s over %s | %d | %s | %s | %s | %s | %s | %s |\n", proto, link, n, Rate(rate).c_str(),
                            Rate(linkFloor).c_str(), Ratio(rate > 0 ? linkFloor / rate : 0).c_str(),
                            Rate(mapFloor).c_str(), Ratio(rate > 0 ? mapFloor / rate : 0).c_str(),
                            Ratio(rate / kCycleCeiling).c_str());
            }
        }
    }

    // The newer protocols against the one they must keep up with, per passing.
    std::printf("\n| decoding + lap lookup | transponders | passings/s | tranx25 passings/s | ÷ tranx25 |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const char* proto : {"p3", "rmonitor"}) {
        for (const char* link : {"pty", "tcp"}) {
            for (int n : kTransponderCounts) {
                const std::string tail = std::string("/") + link + "/" + std::to_string(n);
                const double rate = r.Rate("Decode/" + std::string(proto) + tail);
                const double baseline = r.Rate("Decode/tranx25" + tail);
                std::printf("| %s over %s | %d | %s | %s | %s |\n", proto, link, n, Rate(rate).c_str(),
                            Rate(baseline).c_str(), Ratio(baseline > 0 ? rate / baseline : 0).c_str());
            }
        }
    }

    std::printf("\n| work per passing | transponders | per second | floor | floor per second | cost × floor "
                "| per second ÷ 50 |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    auto row = [&](const char* label, const std::string& count, const std::string& name, const char* floorLabel,
                   const std::string& floorName) {
        const double rate = r.Rate(name);
        const double floor = r.Rate(floorName);
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", label, count.c_str(), Rate(rate).c_str(), floorLabel,
                    Rate(floor).c_str(), Ratio(rate > 0 ? floor / rate : 0).c_str(),
                    Ratio(rate / kCycleCeiling).c_str());
    };
    for (int n : kTransponderCounts)
        row("RecordPassing", std::to_string(n), "RecordPassing/" + std::to_string(n), "hash map",
            "HashMapFloor/" + std::to_string(n));
    row("FormatLapTime", "-", "FormatLapTime", "one snprintf record", "RecordFloor");
    for (int n : kTransponderCounts)
        row("BuildLapRecord", std::to_string(n), "BuildLapRecord/" + std::to_string(n), "one snprintf record",
            "RecordFloor");
}

void RegisterAll()
{
    for (int n : kTransponderCounts) {
        const std::string count = std::to_string(n);
        for (DecoderProtocol proto : kProtocols) {
            for (Link link : {Link::Pty, Link::Tcp}) {
                const std::string tail = std::string(ProtocolName(proto)) + "/" + LinkName(link) + "/" + count;
                benchmark::RegisterBenchmark(("Decode/" + tail).c_str(), DecodeBench, proto, link, n)
                    ->Unit(benchmark::kMicrosecond);
                benchmark::RegisterBenchmark(("LinkFloor/" + tail).c_str(), LinkFloorBench, proto, link, n)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
        benchmark::RegisterBenchmark(("RecordPassing/" + count).c_str(), RecordPassingBench, n);
        benchmark::RegisterBenchmark(("HashMapFloor/" + count).c_str(), HashMapFloorBench, n);
        benchmark::RegisterBenchmark(("BuildLapRecord/" + count).c_str(), BuildLapRecordBench, n);
    }
    benchmark::RegisterBenchmark("FormatLapTime", FormatLapTimeBench);
    benchmark::RegisterBenchmark("RecordFloor", RecordFloorBench);
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
