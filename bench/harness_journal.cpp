// What the journal costs: the same bridge with its journal and without it, side by side.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "bench/harness_runs.h"

namespace harness {

namespace {

/// A folder of the harness's own for the journal of the bridge processes.
class JournalFolder {
public:
    JournalFolder()
    {
        char pattern[] = "/tmp/vavi-bench-journal-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error("cannot make a folder for the journal");
        m_path = pattern;
    }
    ~JournalFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    JournalFolder(const JournalFolder&) = delete;
    JournalFolder& operator=(const JournalFolder&) = delete;

    const std::string& Path() const { return m_path; }

    /// Event lines in the day files, and how many lines the "dropped" lines count.
    std::pair<std::size_t, unsigned long> Lines() const
    {
        std::size_t lines = 0;
        unsigned long dropped = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
            std::ifstream in(entry.path());
            std::string line;
            std::getline(in, line);  // the header
            while (std::getline(in, line)) {
                ++lines;
                const std::size_t at = line.find("\tdropped\t");
                if (at != std::string::npos)
                    dropped += std::stoul(line.substr(line.rfind('\t') + 1));
            }
        }
        return {lines, dropped};
    }

private:
    std::string m_path;
};

/// "with / without" of two figures, and the first as a share of the second.
Row Compare(const std::string& figure, double on, double off, int decimals, const std::string& unit, double worstRatio,
            bool higherIsWorse = true)
{
    const double ratio = off > 0 ? on / off : 0;
    const bool met = higherIsWorse ? ratio <= worstRatio : ratio >= worstRatio;
    return {figure,
            Fixed(on, decimals) + " / " + Fixed(off, decimals) + " " + unit,
            "without the journal",
            Fixed(ratio, 3),
            std::string(higherIsWorse ? "≤ " : "≥ ") + Fixed(worstRatio, 2) + " × without",
            Met(met)};
}

}  // namespace

void MeasureJournal(const BridgeLaunch& launch, const Options& o, Report& report)
{
    const Combination& c = o.main;
    JournalFolder folder;
    {
        Bench off(launch, c.link);
        Bench on(launch, c.link, folder.Path());
        off.Start(c.protocol);
        on.Start(c.protocol);
        LatencyProbe probeOff(off, c.protocol);
        LatencyProbe probeOn(on, c.protocol);
        std::mt19937 random(o.seed);
        std::uniform_int_distribution<int> phaseUs(0, 19999);
        std::vector<double> latencyOff;
        std::vector<double> latencyOn;
        for (int i = 0; i < o.latencyPassings; ++i) {
            // Which goes first changes each time, so that neither always follows the other.
            for (int k = 0; k < 2; ++k) {
                const bool journal = (i + k) % 2 == 1;
                double ms = 0;
                if (!(journal ? probeOn : probeOff).Next(phaseUs(random), ms))
                    throw std::runtime_error("a record did not come within 5 s");
                (journal ? latencyOn : latencyOff).push_back(ms);
            }
        }
        off.Stop();
        on.Stop();
        const Stats sOn = Summarise(latencyOn);
        const Stats sOff = Summarise(latencyOff);
        const std::string on2 = " (" + Name(c) + ", " + std::to_string(latencyOn.size()) + " passings each)";
        report.rows.push_back(
            Compare("journal: latency median with / without" + on2, sOn.median, sOff.median, 1, "ms", 1.05));
        report.rows.push_back(
            Compare("journal: latency 99th percentile with / without", sOn.p99, sOff.p99, 1, "ms", 1.05));
        if (probeOn.Wrong() + probeOff.Wrong() != 0)
            report.rows.push_back({"journal: latency runs, records not as expected",
                                   std::to_string(probeOn.Wrong()) + " / " + std::to_string(probeOff.Wrong()), "-", "-",
                                   "0", Met(false)});
    }

    BurstFigures burstOff;
    BurstFigures burstOn;
    {
        Bench off(launch, c.link);
        off.Start(c.protocol);
        burstOff = RunBurst(off, o);
        off.Stop();
    }
    {
        Bench on(launch, c.link, folder.Path());
        on.Start(c.protocol);
        burstOn = RunBurst(on, o);
        on.Stop();
    }
    report.rows.push_back({"journal: burst of " + std::to_string(o.burst) + " delivered with / without",
                           Delivered(burstOn.arrived, burstOn.inPlace, burstOn.count) + " / "
                               + Delivered(burstOff.arrived, burstOff.inPlace, burstOff.count),
                           "-", "-", "all, in order",
                           Met(burstOn.inPlace == burstOn.count && burstOff.inPlace == burstOff.count)});
    report.rows.push_back(Compare("journal: burst drain rate with / without", burstOn.drain, burstOff.drain, 1,
                                  "records/s", 0.95, false));

    {
        // Two processes alike differ in their idle CPU by a few per cent with where the
        // system puts them, so the idle time is spread over fresh pairs.
        constexpr int kRounds = 4;
        const int seconds = std::max(1, o.idleSeconds / kRounds);
        double cpuOff = 0;
        double cpuOn = 0;
        double elapsedUs = 0;
        for (int round = 0; round < kRounds; ++round) {
            Bench off(launch, c.link);
            Bench on(launch, c.link, folder.Path());
            Bench& first = round % 2 == 0 ? off : on;
            Bench& second = round % 2 == 0 ? on : off;
            first.Start(c.protocol);
            second.Start(c.protocol);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const long long off0 = off.CpuMicros();
            const long long on0 = on.CpuMicros();
            const Clock::time_point t0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            cpuOff += static_cast<double>(off.CpuMicros() - off0);
            cpuOn += static_cast<double>(on.CpuMicros() - on0);
            elapsedUs += benchrig::Micros(t0, Clock::now());
            off.Stop();
            on.Stop();
        }
        const double perMinute = 60000.0 / elapsedUs;
        report.rows.push_back(Compare("journal: idle CPU with / without (" + std::to_string(kRounds)
                                          + " pairs side by side, " + std::to_string(seconds) + " s each)",
                                      cpuOn * perMinute, cpuOff * perMinute, 0, "ms per minute", 1.05));
    }

    const auto [lines, dropped] = folder.Lines();
    report.rows.push_back({"journal: lines written in these runs, lines dropped",
                           std::to_string(lines) + ", " + std::to_string(dropped), "-", "-", "none dropped",
                           Met(dropped == 0)});
}

}  // namespace harness
