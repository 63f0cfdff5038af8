#include "bench/harness_options.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "app/command_line.h"

namespace harness {

namespace {

bool ParseCombination(const std::string& text, Combination& c)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos)
        return false;
    const std::string proto = text.substr(0, slash);
    const std::string link = text.substr(slash + 1);
    if (!ProtocolFromName(proto, c.protocol))
        return false;
    if (link == "pty")
        c.link = Link::Pty;
    else if (link == "tcp")
        c.link = Link::Tcp;
    else
        return false;
    return true;
}

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ','))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

}  // namespace

std::string Name(const Combination& c)
{
    return std::string(ProtocolName(c.protocol)) + "/" + (c.link == Link::Pty ? "pty" : "tcp");
}

void Usage()
{
    std::puts("bridge-harness [options]\n"
              "  --quick                  short runs: 200 latency passings, 10 s sustained and idle,\n"
              "                           10,000 passings for memory\n"
              "  --latency-on LIST        protocol/link pairs for the latency run, comma-separated,\n"
              "                           e.g. tranx2/pty,tranx25/tcp (default tranx2/pty)\n"
              "  --on PROTOCOL/LINK       for the burst, sustained and idle runs (default tranx2/pty);\n"
              "                           the memory run takes both protocols over a pty\n"
              "  --latency-passings N     (default 1000)\n"
              "  --burst N                (default 500)\n"
              "  --rate R                 passings per second of the sustained run (default 40)\n"
              "  --sustain-seconds S      (default 60)\n"
              "  --idle-seconds S         (default 60)\n"
              "  --memory-passings N      (default 100000)\n"
              "  --only LIST              some of waker,latency,burst,sustained,idle,journal,web,memory\n"
              "                           (journal: latency, burst and idle CPU with the journal and\n"
              "                           without it; web: latency, burst and a long run with the web\n"
              "                           view serving a page that reads its stream, and without it)\n"
              "  --web-rate R             passings a second of the web view's long run (default 50)\n"
              "  --web-soak-seconds S     its length (default 600; 60 with --quick)\n"
              "  --seed N                 random phases (default 1)\n"
              "  --waker-seconds S        the bare 20 ms waker's run (default 10)\n"
              "  --windows-bridge EXE     the bridge process is the Windows build's bench-bridge.exe,\n"
              "  --wine-prefix DIR        run under Wine in this prefix (made by cmake/wine-run.sh);\n"
              "                           the devices' ptys become its COM ports. Only the waker,\n"
              "                           latency and burst runs.");
}

bool ParseOptions(int argc, char** argv, Options& o)
{
    // --quick sets the defaults, wherever it stands; the options given override them.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            o.latencyPassings = 200;
            o.sustainSeconds = 10;
            o.idleSeconds = 10;
            o.memoryPassings = 10000;
            o.webSoakSeconds = 60;
        }
    }
    bool quick = false;  // read above
    bool help = false;
    const std::vector<CommandLineOption> known = {
        SwitchOption("--quick", quick),
        ValueOption("--latency-on",
                    [&](const std::string& value) {
                        o.latencyOn.clear();
                        for (const std::string& part : Split(value)) {
                            Combination c;
                            if (!ParseCombination(part, c))
                                return false;
                            o.latencyOn.push_back(c);
                        }
                        return true;
                    }),
        ValueOption("--on", [&](const std::string& value) { return ParseCombination(value, o.main); }),
        IntegerOption("--latency-passings", 1, INT_MAX, o.latencyPassings),
        IntegerOption("--burst", 2, INT_MAX, o.burst),
        NumberOption("--rate", 0.001, 1e6, o.rate),
        IntegerOption("--sustain-seconds", 1, INT_MAX, o.sustainSeconds),
        IntegerOption("--idle-seconds", 1, INT_MAX, o.idleSeconds),
        // The memory run needs 3000 passings at least.
        IntegerOption("--memory-passings", 3000, LONG_MAX, o.memoryPassings),
        ValueOption("--only",
                    [&](const std::string& value) {
                        o.only = Split(value);
                        return true;
                    }),
        IntegerOption("--seed", 0, UINT_MAX, o.seed),
        IntegerOption("--waker-seconds", 1, INT_MAX, o.wakerSeconds),
        NumberOption("--web-rate", 0.001, 1e6, o.webRate),
        IntegerOption("--web-soak-seconds", 10, INT_MAX, o.webSoakSeconds),
        ValueOption("--windows-bridge",
                    [&](const std::string& value) {
                        o.windowsBridge = value;
                        return true;
                    }),
        ValueOption("--wine-prefix",
                    [&](const std::string& value) {
                        o.winePrefix = value;
                        return true;
                    }),
    };
    std::string error;
    if (!ReadCommandLineOptions(std::vector<std::string>(argv + 1, argv + argc), known, help, error))
        throw std::runtime_error(error);
    if (help) {
        Usage();
        std::exit(0);
    }
    if (o.windowsBridge.empty() != o.winePrefix.empty())
        throw std::runtime_error("--windows-bridge and --wine-prefix go together");
    if (!o.windowsBridge.empty()) {
        // The other runs read the bridge's CPU per thread and memory the Linux way.
        if (o.only.empty())
            o.only = {"waker", "latency", "burst"};
        for (const std::string& part : o.only)
            if (part != "waker" && part != "latency" && part != "burst")
                throw std::runtime_error("under Wine only the waker, latency and burst runs: not " + part);
    }
    return true;
}

bool Wanted(const Options& o, const char* part)
{
    return o.only.empty() || std::find(o.only.begin(), o.only.end(), part) != o.only.end();
}

}  // namespace harness
