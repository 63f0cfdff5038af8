// What the journal costs: the same bridge with its journal and without it, side by side.

#include <algorithm>
#include <memory>
#include <thread>

#include "bench/harness_runs.h"

namespace harness {

namespace {

const char kWithout[] = "the journal";

}  // namespace

void MeasureJournal(const BridgeLaunch& launch, const Options& o, Report& report)
{
    const Combination& c = o.main;
    JournalFolder folder;
    {
        Bench off(launch, c.link);
        Bench on(launch, c.link, folder.Path());
        CompareLatency(off, on, c, o, "journal", kWithout, report);
    }
    CompareBurst([&] { return std::make_unique<Bench>(launch, c.link); },
                 [&] { return std::make_unique<Bench>(launch, c.link, folder.Path()); }, o, "journal", kWithout,
                 report);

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
                                      cpuOn * perMinute, cpuOff * perMinute, 0, "ms per minute", 1.05, kWithout, true,
                                      kIdleCpuSlackMsPerMinute));
    }

    const auto [lines, dropped] = folder.Lines();
    report.rows.push_back({"journal: lines written in these runs, lines dropped",
                           std::to_string(lines) + ", " + std::to_string(dropped), "-", "-", "none dropped",
                           Met(dropped == 0)});
}

}  // namespace harness
