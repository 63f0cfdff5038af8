// End-to-end measurements of the running bridge: the real engine with its reader and
// writer threads in a process of its own, a pty or loopback TCP peer playing the
// timing decoder, and a pty playing the transmitter. See docs/performance.md.
//
// This file runs the parts asked for and prints the report; the options are in
// harness_options, the bridge process and its devices in harness_peers, each kind of
// run in a file of its own (harness_runs.h) and the tables in harness_report.

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "bench/harness_cpu.h"
#include "bench/harness_options.h"
#include "bench/harness_peers.h"
#include "bench/harness_report.h"
#include "bench/harness_runs.h"

using namespace harness;

int main(int argc, char** argv)
{
    // Ports folder, then the journal's folder and the web view's address when given.
    if (argc >= 3 && argc <= 5 && std::strcmp(argv[1], "--bridge-process") == 0)
        return RunBridgeProcess(argv[2], argc >= 4 ? argv[3] : "", argc == 5 ? argv[4] : "");
    ::signal(SIGPIPE, SIG_IGN);

    Options o;
    try {
        ParseOptions(argc, argv, o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bridge-harness: %s\n", e.what());
        Usage();
        return 2;
    }
    BridgeLaunch launch;
    launch.self = SelfPath();
    launch.windowsBridge = o.windowsBridge;
    launch.winePrefix = o.winePrefix;
    const std::string loadBefore = LoadAverage();
    const auto cpuBefore = MachineCpu();
    const Clock::time_point began = Clock::now();

    Report report;
    bool failed = false;
    auto part = [&](const char* name, const std::function<void()>& run) {
        if (!Wanted(o, name))
            return;
        std::fprintf(stderr, "bridge-harness: %s ...\n", name);
        try {
            run();
        } catch (const std::exception& e) {
            report.rows.push_back(
                {std::string(name) + " run", std::string("failed: ") + e.what(), "-", "-", "-", Met(false)});
            failed = true;
        }
    };
    part("waker", [&] { MeasureWaker(launch, o, report); });
    part("latency", [&] {
        for (const Combination& c : o.latencyOn)
            MeasureLatency(launch, o, c, report);
    });
    part("burst", [&] { MeasureBurst(launch, o, report); });
    part("sustained", [&] { MeasureSustained(launch, o, report); });
    part("idle", [&] { MeasureIdle(launch, o, report); });
    part("journal", [&] { MeasureJournal(launch, o, report); });
    part("web", [&] { MeasureWeb(launch, o, report); });
    part("memory", [&] {
        MeasureMemory(launch, o, DecoderProtocol::Tranx2, report);
        MeasureMemory(launch, o, DecoderProtocol::Tranx25, report);
    });

    Print(report);
    const auto cpuAfter = MachineCpu();
    const double busy = 100.0 * static_cast<double>(cpuAfter.first - cpuBefore.first)
                        / static_cast<double>(std::max(1LL, cpuAfter.second - cpuBefore.second));
    std::printf(
        "\nMachine: %u cores; load average %s before, %s after; the cores %.0f %% busy on average over the %.0f s "
        "of the run.\n",
        std::thread::hardware_concurrency(), loadBefore.c_str(), LoadAverage().c_str(), busy,
        benchrig::Micros(began, Clock::now()) / 1e6);
    if (launch.UnderWine()) {
        std::string version;
        const std::string query = launch.Command("-")[0] + " --version 2>/dev/null";
        if (FILE* wine = ::popen(query.c_str(), "r")) {
            char line[128] = "";
            if (std::fgets(line, sizeof line, wine) != nullptr)
                version = line;
            ::pclose(wine);
        }
        version.erase(version.find_last_not_of("\r\n") + 1);
        std::printf("Bridge process: %s under %s (prefix %s).\n", o.windowsBridge.c_str(),
                    version.empty() ? "Wine" : version.c_str(), o.winePrefix.c_str());
    }
    for (const Row& r : report.rows)
        failed = failed || r.met == Met(false);
    return failed ? 1 : 0;
}
