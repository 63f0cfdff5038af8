// Two bridges alike but for one part (the journal, the web view), measured side by side so
// that both meet the same load of the machine.

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "bench/harness_runs.h"

namespace harness {

JournalFolder::JournalFolder()
{
    char pattern[] = "/tmp/vavi-bench-journal-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("cannot make a folder for the journal");
    m_path = pattern;
}

JournalFolder::~JournalFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::pair<std::size_t, unsigned long> JournalFolder::Lines() const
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

Row Compare(const std::string& figure, double on, double off, int decimals, const std::string& unit, double worstRatio,
            const std::string& without, bool higherIsWorse, double slack)
{
    const double ratio = off > 0 ? on / off : 0;
    const bool met = higherIsWorse ? ratio <= worstRatio || on - off <= slack : ratio >= worstRatio;
    std::string target = std::string(higherIsWorse ? "≤ " : "≥ ") + Fixed(worstRatio, 2) + " × without";
    if (higherIsWorse && slack > 0)
        target += " or without + " + Fixed(slack, 1) + " " + unit;
    return {figure,
            Fixed(on, decimals) + " / " + Fixed(off, decimals) + " " + unit,
            "without " + without,
            Fixed(ratio, 3),
            target,
            Met(met)};
}

void CompareLatency(Bench& off, Bench& on, const Combination& c, const Options& o, const std::string& what,
                    const std::string& without, Report& report)
{
    off.Start(c.protocol);
    on.Start(c.protocol);
    LatencyProbe probeOff(off, c.protocol);
    LatencyProbe probeOn(on, c.protocol);
    std::mt19937 random(o.seed);
    std::uniform_int_distribution<int> phaseUs(0, 19999);
    std::vector<double> latencyOff;
    std::vector<double> latencyOn;
    for (int i = 0; i < o.latencyPassings; ++i) {
        for (int k = 0; k < 2; ++k) {
            const bool second = (i + k) % 2 == 1;
            double ms = 0;
            if (!(second ? probeOn : probeOff).Next(phaseUs(random), ms))
                throw std::runtime_error("a record did not come within 5 s");
            (second ? latencyOn : latencyOff).push_back(ms);
        }
    }
    off.Stop();
    on.Stop();
    const Stats sOn = Summarise(latencyOn);
    const Stats sOff = Summarise(latencyOff);
    const std::string on2 = " (" + Name(c) + ", " + std::to_string(latencyOn.size()) + " passings each)";
    report.rows.push_back(Compare(what + ": latency median with / without" + on2, sOn.median, sOff.median, 2, "ms",
                                  1.05, without, true, kLatencySlackMs));
    report.rows.push_back(Compare(what + ": latency 99th percentile with / without", sOn.p99, sOff.p99, 2, "ms", 1.05,
                                  without, true, kLatencySlackMs));
    if (probeOn.Wrong() + probeOff.Wrong() != 0)
        report.rows.push_back({what + ": latency runs, records not as expected",
                               std::to_string(probeOn.Wrong()) + " / " + std::to_string(probeOff.Wrong()), "-", "-",
                               "0", Met(false)});
}

void CompareBurst(const std::function<std::unique_ptr<Bench>()>& makeOff,
                  const std::function<std::unique_ptr<Bench>()>& makeOn, const Options& o, const std::string& what,
                  const std::string& without, Report& report)
{
    BurstFigures figures[2];
    for (int i = 0; i < 2; ++i) {
        const std::unique_ptr<Bench> bench = i == 0 ? makeOff() : makeOn();
        bench->Start(o.main.protocol);
        figures[i] = RunBurst(*bench, o);
        bench->Stop();
    }
    const BurstFigures& burstOff = figures[0];
    const BurstFigures& burstOn = figures[1];
    report.rows.push_back({what + ": burst of " + std::to_string(o.burst) + " delivered with / without",
                           Delivered(burstOn.arrived, burstOn.inPlace, burstOn.count) + " / "
                               + Delivered(burstOff.arrived, burstOff.inPlace, burstOff.count),
                           "-", "-", "all, in order",
                           Met(burstOn.inPlace == burstOn.count && burstOff.inPlace == burstOff.count)});
    report.rows.push_back(Compare(what + ": burst drain rate with / without", burstOn.drain, burstOff.drain, 1,
                                  "records/s", 0.95, without, false));
}

}  // namespace harness
