// End-to-end measurements of the running bridge: the real engine with its reader and
// writer threads in a process of its own, a pty or loopback TCP peer playing the
// timing decoder, and a pty playing the transmitter. See docs/performance.md.

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/command_line.h"
#include "bench/bench_rig.h"
#include "bench/bridge_process.h"
#include "core/run/tx_channel.h"
#include "platform/platform.h"

namespace {

using benchrig::Clock;

constexpr int kTxPort = 211;
constexpr int kDecoderPort = 212;
constexpr double kCycleMs = 20.0;
constexpr double kCycleCeiling = 1000.0 / kCycleMs;  // records per second
constexpr int kTranx2Type = 3;
constexpr int kTranx25Type = 4;

enum class Link { Pty, Tcp };

struct Combination {
    DecoderProtocol protocol = DecoderProtocol::Tranx2;
    Link link = Link::Pty;
};

std::string Name(const Combination& c)
{
    return std::string(ProtocolName(c.protocol)) + "/" + (c.link == Link::Pty ? "pty" : "tcp");
}

struct Options {
    std::vector<Combination> latencyOn{Combination{}};
    Combination main;  ///< burst, sustained and idle runs
    int latencyPassings = 1000;
    int burst = 500;
    double rate = 40.0;
    int sustainSeconds = 60;
    int idleSeconds = 60;
    long memoryPassings = 100000;
    std::vector<std::string> only;
    unsigned seed = 1;
    int wakerSeconds = 10;
    std::string windowsBridge;  ///< bench-bridge.exe: the bridge runs under Wine
    std::string winePrefix;
};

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
              "  --only LIST              some of waker,latency,burst,sustained,idle,journal,memory\n"
              "                           (journal: latency, burst and idle CPU with the journal and\n"
              "                           without it)\n"
              "  --seed N                 random phases (default 1)\n"
              "  --waker-seconds S        the bare 20 ms waker's run (default 10)\n"
              "  --windows-bridge EXE     the bridge process is the Windows build's bench-bridge.exe,\n"
              "  --wine-prefix DIR        run under Wine in this prefix (made by cmake/wine-run.sh);\n"
              "                           the devices' ptys become its COM ports. Only the waker,\n"
              "                           latency and burst runs.");
}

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

bool ParseOptions(int argc, char** argv, Options& o)
{
    // --quick sets the defaults, wherever it stands; the options given override them.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            o.latencyPassings = 200;
            o.sustainSeconds = 10;
            o.idleSeconds = 10;
            o.memoryPassings = 10000;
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

std::string SelfPath()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        throw std::runtime_error("cannot find this program");
    return std::string(path, static_cast<std::size_t>(n));
}

// ---- the bridge process and its COM ports --------------------------------------------

/// How the bridge process is started: this program with --bridge-process, or the
/// Windows build's bench-bridge.exe under Wine.
struct BridgeLaunch {
    std::string self;
    std::string windowsBridge;
    std::string winePrefix;

    bool UnderWine() const { return !windowsBridge.empty(); }
    /// With `journalDir` (Linux only) the bridge process writes its journal there.
    std::vector<std::string> Command(const std::string& portsDir, const std::string& journalDir = {}) const
    {
        if (!UnderWine() && !journalDir.empty())
            return {self, "--bridge-process", portsDir, journalDir};
        if (!UnderWine())
            return {self, "--bridge-process", portsDir};
        // Debian's wine64 loader directly, as cmake/wine-run.sh starts programs.
        const char* wine = std::getenv("VAVI_WINE");
        return {wine != nullptr ? wine : "/usr/lib/wine/wine64", windowsBridge, "--bridge-process", "-"};
    }
    std::vector<std::string> Environment() const
    {
        if (!UnderWine())
            return {};
        return {"WINEPREFIX=" + winePrefix, "WINEDEBUG=-all",
                "WINEDLLOVERRIDES=winedbg.exe=d;winemenubuilder.exe=d;mscoree=d;mshtml=d"};
    }
};

/// Where the bridge finds COM<n>: a link in a private ports folder on Linux, a link
/// com<n> in the prefix's dosdevices under Wine (Wine opens \\.\COM<n> through it).
class ComPorts {
public:
    explicit ComPorts(const BridgeLaunch& launch)
        : m_dosdevices(launch.UnderWine() ? launch.winePrefix + "/dosdevices" : std::string())
    {
    }
    ~ComPorts()
    {
        for (const std::string& link : m_links)
            ::unlink(link.c_str());
    }
    ComPorts(const ComPorts&) = delete;
    ComPorts& operator=(const ComPorts&) = delete;

    void Link(int com, const std::string& device)
    {
        if (m_dosdevices.empty()) {
            m_folder.Link(com, device);
            return;
        }
        const std::string link = m_dosdevices + "/com" + std::to_string(com);
        ::unlink(link.c_str());
        if (::symlink(device.c_str(), link.c_str()) != 0)
            throw std::runtime_error("cannot link " + link);
        m_links.push_back(link);
    }
    std::string Folder() const { return m_folder.Path(); }

private:
    benchrig::PortsFolder m_folder;
    std::string m_dosdevices;
    std::vector<std::string> m_links;
};

// ---- the transmitter's side ---------------------------------------------------------

/// Reads the transmitter line on a thread of its own and stamps each record when its
/// ETX arrives.
class TxCollector {
public:
    struct Arrival {
        std::string record;
        Clock::time_point at;
    };

    explicit TxCollector(benchrig::PtyDevice& tx) : m_fd(tx.MasterFd()), m_thread([this] { Run(); }) {}
    ~TxCollector()
    {
        m_stop.store(true);
        m_thread.join();
    }

    bool WaitFor(std::size_t count, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_arrivals.size() >= count; });
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrivals.size();
    }
    Arrival At(std::size_t i)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrivals.at(i);
    }
    std::vector<Arrival> All()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrivals;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_arrivals.clear();
        m_partial.clear();
    }

private:
    void Run()
    {
        char buffer[4096];
        while (!m_stop.load()) {
            struct pollfd p = {m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            const Clock::time_point at = Clock::now();
            if (n <= 0)
                continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            for (ssize_t i = 0; i < n; ++i) {
                m_partial += buffer[i];
                if (buffer[i] == '\x03') {
                    m_arrivals.push_back({m_partial, at});
                    m_partial.clear();
                }
            }
            m_arrived.notify_all();
        }
    }

    int m_fd;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Arrival> m_arrivals;
    std::string m_partial;
    std::thread m_thread;
};

// ---- the decoder's side -------------------------------------------------------------

class DecoderFeed {
public:
    DecoderFeed(Link link, ComPorts& ports) : m_link(link)
    {
        if (link == Link::Pty) {
            m_pty = std::make_unique<benchrig::PtyDevice>();
            ports.Link(kDecoderPort, m_pty->SlaveName());
        } else {
            m_tcp = std::make_unique<benchrig::TcpDevice>();
        }
    }

    /// The bridge process's "start" command for this decoder.
    std::string StartCommand(DecoderProtocol protocol) const
    {
        const int type = protocol == DecoderProtocol::Tranx2 ? kTranx2Type : kTranx25Type;
        return "start " + std::to_string(type) + (m_link == Link::Pty ? " 1 " : " 0 ")
               + std::to_string(m_link == Link::Pty ? kDecoderPort : m_tcp->Port()) + " " + std::to_string(kTxPort);
    }
    void Started()
    {
        if (m_link == Link::Tcp && !m_tcp->Accept(10000))
            throw std::runtime_error("the bridge did not connect");
    }
    void Stopped()
    {
        if (m_link == Link::Tcp)
            m_tcp->Disconnect();
    }
    void Send(const std::string& bytes)
    {
        if (m_link == Link::Pty)
            m_pty->Send(bytes);
        else
            m_tcp->Send(bytes);
    }
    /// Sends until all is written or, on a pty, until `cancelled` is set. (A loopback
    /// connection takes far more than any run sends.)
    void SendUnless(const std::string& bytes, const std::atomic<bool>& cancelled)
    {
        if (m_link == Link::Tcp) {
            m_tcp->Send(bytes);
            return;
        }
        std::size_t done = 0;
        while (done < bytes.size() && !cancelled.load())
            done += m_pty->TrySend(bytes.substr(done), 100);
    }
    /// Bytes sent that the bridge has not read; -1 where the link cannot tell.
    int Unread() const { return m_link == Link::Pty ? m_pty->Unread() : -1; }

private:
    Link m_link;
    std::unique_ptr<benchrig::PtyDevice> m_pty;
    std::unique_ptr<benchrig::TcpDevice> m_tcp;
};

/// What the transmitter must receive for each passing, worked out the way the bridge
/// does: the lap from the transponder's previous passing in the run.
class LapBook {
public:
    explicit LapBook(DecoderProtocol protocol) : m_protocol(protocol) {}
    std::string Expect(const DecoderPassing& passing)
    {
        const double seconds = benchrig::DecodedSeconds(m_protocol, passing);
        auto [slot, first] = m_last.try_emplace(passing.transponder, seconds);
        const double lap = first ? 0.0 : seconds - slot->second;
        slot->second = seconds;
        return BuildLapRecord(passing.transponder % 1000000u, lap);
    }
    void NewRun() { m_last.clear(); }

private:
    DecoderProtocol m_protocol;
    std::unordered_map<uint32_t, double> m_last;
};

/// One bridge process with its devices, for one measurement.
struct Bench {
    /// With `journalDir`, the bridge process writes its journal there.
    Bench(const BridgeLaunch& launch, Link link, const std::string& journalDir = {})
        : ports(launch), feed(link, ports), bridge(launch.Command(ports.Folder(), journalDir), launch.Environment()),
          collector(tx)
    {
        ports.Link(kTxPort, tx.SlaveName());
    }
    void Start(DecoderProtocol protocol)
    {
        collector.Clear();
        bridge.Ask(feed.StartCommand(protocol));
        feed.Started();
        // The reader's first cycle reads at once; let it pass before timing anything.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    void Stop()
    {
        bridge.Ask("stop");
        feed.Stopped();
    }
    long long CpuMicros() { return std::stoll(bridge.Ask("cpu")); }

    ComPorts ports;
    benchrig::PtyDevice tx;
    DecoderFeed feed;
    CBridgeProcess bridge;
    TxCollector collector;
};

// ---- results ------------------------------------------------------------------------

struct Row {
    std::string figure;
    std::string measured;
    std::string floor;
    std::string ratio;
    std::string target;
    std::string met;
};

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Met(bool ok)
{
    return ok ? "yes" : "**no**";
}

struct Stats {
    double min = 0;
    double p10 = 0;
    double p90 = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
    double mean = 0;
};

/// Nearest-rank percentiles.
Stats Summarise(std::vector<double> values)
{
    Stats s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    auto rank = [&](double p) {
        const std::size_t r = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
        return values[std::min(values.size(), std::max<std::size_t>(r, 1)) - 1];
    };
    s.min = values.front();
    s.p10 = rank(0.1);
    s.p90 = rank(0.9);
    s.median = rank(0.5);
    s.p99 = rank(0.99);
    s.max = values.back();
    double sum = 0;
    for (double v : values)
        sum += v;
    s.mean = sum / static_cast<double>(values.size());
    return s;
}

/// Busy and total jiffies of the whole machine, for the load during the run.
std::pair<long long, long long> MachineCpu()
{
    std::ifstream stat("/proc/stat");
    std::string cpu;
    long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    const long long busy = user + nice + system + irq + softirq + steal;
    return {busy, busy + idle + iowait};
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    return Fixed(one, 2) + " " + Fixed(five, 2) + " " + Fixed(fifteen, 2);
}

/// CPU time of each thread of a process, ns, by thread id. In the bridge process the
/// ids come in the order the threads were made: main, writer, reader.
std::vector<std::pair<int, long long>> ThreadCpu(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<int> ids;
    if (DIR* dir = ::opendir(tasks.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ids.push_back(std::atoi(entry->d_name));
        ::closedir(dir);
    }
    std::sort(ids.begin(), ids.end());
    std::vector<std::pair<int, long long>> threads;
    for (int tid : ids) {
        std::ifstream stat(tasks + "/" + std::to_string(tid) + "/schedstat");
        long long ns = 0;
        if (stat >> ns)
            threads.emplace_back(tid, ns);
    }
    return threads;
}

/// "main 0.1, writer 1.2, reader 2.3 ms/min" from two samples of ThreadCpu.
std::string PerThread(const std::vector<std::pair<int, long long>>& before,
                      const std::vector<std::pair<int, long long>>& after, double elapsedUs)
{
    static const char* const kNames[] = {"main", "writer", "reader"};
    std::string text;
    std::size_t i = 0;
    for (const auto& [tid, ns] : after) {
        long long start = 0;
        for (const auto& [oldTid, oldNs] : before)
            if (oldTid == tid)
                start = oldNs;
        if (!text.empty())
            text += ", ";
        text += std::string(i < 3 ? kNames[i] : "other") + " "
                + Fixed(static_cast<double>(ns - start) / 1000.0 / elapsedUs * 60000.0, 0);
        ++i;
    }
    return text + " ms/min";
}

/// Checks arrivals against the expected records; the number that match in place.
std::size_t InOrder(const std::vector<TxCollector::Arrival>& arrivals, const std::vector<std::string>& expected)
{
    std::size_t good = 0;
    for (std::size_t i = 0; i < arrivals.size() && i < expected.size(); ++i)
        good += arrivals[i].record == expected[i];
    return good;
}

std::string Delivered(std::size_t arrived, std::size_t inOrder, std::size_t sent)
{
    return std::to_string(arrived) + " of " + std::to_string(sent) + ", " + std::to_string(inOrder) + " in place";
}

// ---- the measurements ---------------------------------------------------------------

/// Figures that are made of 20 ms cycles, in ms, for the table of ratios to the bare
/// waker's cycle on the same system.
struct CycleFigure {
    std::string figure;
    double ms;
};
std::vector<CycleFigure> g_cycleFigures;
double g_wakerCycleMs = 0;

/// The bare 20 ms waker in the bridge process: the floor of every cycle of the
/// reader and the writer on the bridge's system.
void MeasureWaker(const BridgeLaunch& launch, const Options& o, std::vector<Row>& rows)
{
    CBridgeProcess bridge(launch.Command("-"), launch.Environment());
    std::istringstream answer(bridge.Ask("waker " + std::to_string(o.wakerSeconds), o.wakerSeconds * 1000 + 30000));
    std::size_t cycles = 0;
    double median = 0, p99 = 0, mean = 0, cpu = 0;
    answer >> cycles >> median >> p99 >> mean;
    answer >> cpu;
    g_wakerCycleMs = median;
    const std::string on = " (plat::Sleep(20) in a loop, " + std::to_string(cycles) + " cycles)";
    rows.push_back({"bare 20 ms waker: cycle median / p99 / mean" + on,
                    Fixed(median, 2) + " / " + Fixed(p99, 2) + " / " + Fixed(mean, 2) + " ms", "20 ms asked",
                    Fixed(median / kCycleMs, 3), "-", "-"});
    rows.push_back({"bare 20 ms waker: CPU of its thread", Fixed(cpu, 0) + " ms/min", "-", "-", "-", "-"});
}

/// One passing at a time through a running bench, each timed from just before its
/// bytes go to the decoder link until its record's ETX arrives.
class LatencyProbe {
public:
    LatencyProbe(Bench& bench, DecoderProtocol protocol) : m_bench(bench), m_protocol(protocol), m_book(protocol) {}

    /// The latency of the next passing in ms; false when its record did not come
    /// within 5 s. `phaseUs` is waited first.
    bool Next(int phaseUs, double& ms)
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
    std::size_t Wrong() const { return m_wrong; }

private:
    Bench& m_bench;
    DecoderProtocol m_protocol;
    LapBook m_book;
    std::size_t m_count = 0;
    std::size_t m_wrong = 0;
};

void MeasureLatency(const BridgeLaunch& launch, const Options& o, const Combination& c, std::vector<Row>& rows)
{
    Bench bench(launch, c.link);
    bench.Start(c.protocol);
    LatencyProbe probe(bench, c.protocol);
    std::mt19937 random(o.seed);
    // After each arrival the next passing waits a random part of a cycle, so that its
    // CR meets the reader at every phase of the 20 ms cycle alike.
    std::uniform_int_distribution<int> phaseUs(0, 19999);
    std::vector<double> latencies;
    for (int i = 0; i < o.latencyPassings; ++i) {
        double ms = 0;
        if (!probe.Next(phaseUs(random), ms))
            break;
        latencies.push_back(ms);
    }
    bench.Stop();
    const std::size_t wrong = probe.Wrong();

    const Stats s = Summarise(latencies);
    const std::string on = " (" + Name(c) + ", " + std::to_string(latencies.size()) + " passings)";
    rows.push_back({"latency CR out → ETX in, median" + on, Fixed(s.median, 1) + " ms", "20 ms design",
                    Fixed(s.median / kCycleMs, 2), "≤ 25 ms", Met(s.median <= 25.0)});
    rows.push_back({"latency, 99th percentile" + on, Fixed(s.p99, 1) + " ms", "20 ms design",
                    Fixed(s.p99 / kCycleMs, 2), "≤ 45 ms", Met(s.p99 <= 45.0)});
    rows.push_back(
        {"latency, maximum" + on, Fixed(s.max, 1) + " ms", "20 ms design", Fixed(s.max / kCycleMs, 2), "-", "-"});
    g_cycleFigures.push_back({"latency median (" + Name(c) + ")", s.median});
    g_cycleFigures.push_back({"latency 99th percentile (" + Name(c) + ")", s.p99});
    rows.push_back({"latency, minimum / 10th / 90th percentile" + on,
                    Fixed(s.min, 1) + " / " + Fixed(s.p10, 1) + " / " + Fixed(s.p90, 1) + " ms", "-", "-", "-", "-"});
    const std::size_t sent = static_cast<std::size_t>(o.latencyPassings);
    if (latencies.size() != sent || wrong != 0)
        rows.push_back({"latency run, records" + on, Delivered(latencies.size(), latencies.size() - wrong, sent), "-",
                        "-", "all, exact", Met(false)});
}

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
BurstFigures RunBurst(Bench& bench, const Options& o)
{
    const Combination& c = o.main;
    LapBook book(c.protocol);
    std::vector<std::string> expected;
    std::string all;
    for (int i = 0; i < o.burst; ++i) {
        const DecoderPassing passing = benchrig::RacePassing(static_cast<uint64_t>(i), 50);
        expected.push_back(book.Expect(passing));
        all += BuildRecord(c.protocol, passing);
    }

    BurstFigures f;
    f.count = static_cast<std::size_t>(o.burst);
    const Clock::time_point start = Clock::now();
    // A pty takes about 18 KiB before it makes the writer wait; the rest follows as
    // fast as the bridge reads.
    std::atomic<bool> cancelled{false};
    std::thread sender([&] { bench.feed.SendUnless(all, cancelled); });
    const auto deadline = start + std::chrono::milliseconds(o.burst * 1000 / 30 + 30000);
    try {
        while (!bench.collector.WaitFor(f.count, 100) && Clock::now() < deadline)
            f.maxQueue = std::max<std::size_t>(f.maxQueue, std::stoul(bench.bridge.Ask("queue")));
    } catch (...) {
        cancelled.store(true);
        sender.join();
        throw;
    }
    cancelled.store(true);
    sender.join();
    const std::vector<TxCollector::Arrival> arrivals = bench.collector.All();
    f.arrived = arrivals.size();
    f.inPlace = InOrder(arrivals, expected);
    if (arrivals.size() >= 2) {
        f.drain = static_cast<double>(arrivals.size() - 1)
                  / (benchrig::Micros(arrivals.front().at, arrivals.back().at) / 1e6);
        f.firstMs = benchrig::Micros(start, arrivals.front().at) / 1000.0;
        f.wholeSeconds = benchrig::Micros(start, arrivals.back().at) / 1e6;
    }
    return f;
}

void MeasureBurst(const BridgeLaunch& launch, const Options& o, std::vector<Row>& rows)
{
    const Combination& c = o.main;
    Bench bench(launch, c.link);
    bench.Start(c.protocol);
    const BurstFigures f = RunBurst(bench, o);
    bench.Stop();

    rows.push_back({"burst of " + std::to_string(o.burst) + " (" + Name(c) + "): delivered",
                    Delivered(f.arrived, f.inPlace, f.count), "-", "-", "all, in order",
                    Met(f.arrived == f.count && f.inPlace == f.count)});
    if (f.arrived >= 2) {
        g_cycleFigures.push_back({"burst: time per record (" + Name(c) + ")", 1000.0 / f.drain});
        g_cycleFigures.push_back({"burst: first record out after send (" + Name(c) + ")", f.firstMs});
        rows.push_back({"burst drain rate", Fixed(f.drain, 1) + " records/s", "50/s (one per cycle)",
                        Fixed(f.drain / kCycleCeiling, 3), "≥ 45/s", Met(f.drain >= 45.0)});
        rows.push_back({"burst: first record out after send / whole burst out",
                        Fixed(f.firstMs, 1) + " ms / " + Fixed(f.wholeSeconds, 2) + " s", "-", "-", "-", "-"});
    }
    rows.push_back({"burst: longest channel queue seen", std::to_string(f.maxQueue) + " records", "-", "-", "-", "-"});
}

void MeasureSustained(const BridgeLaunch& launch, const Options& o, std::vector<Row>& rows)
{
    const Combination& c = o.main;
    Bench bench(launch, c.link);
    bench.Start(c.protocol);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    LapBook book(c.protocol);

    const std::size_t count = static_cast<std::size_t>(std::llround(o.rate * o.sustainSeconds));
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / o.rate));
    std::vector<std::string> expected;
    std::vector<Clock::time_point> sent;
    const auto threads0 = ThreadCpu(bench.bridge.Pid());
    const long long cpu0 = bench.CpuMicros();
    const Clock::time_point t0 = Clock::now();
    const Clock::time_point first = t0 + std::chrono::milliseconds(10);
    for (std::size_t i = 0; i < count; ++i) {
        const DecoderPassing passing = benchrig::RacePassing(i, 20);
        expected.push_back(book.Expect(passing));
        const std::string bytes = BuildRecord(c.protocol, passing);
        std::this_thread::sleep_until(first + period * static_cast<long>(i));
        sent.push_back(Clock::now());
        bench.feed.Send(bytes);
    }
    std::this_thread::sleep_until(first + period * static_cast<long>(count));
    const long long cpu1 = bench.CpuMicros();
    const Clock::time_point t1 = Clock::now();
    const auto threads1 = ThreadCpu(bench.bridge.Pid());
    const unsigned long queue = std::stoul(bench.bridge.Ask("queue"));
    const std::size_t arrivedAtEnd = bench.collector.Count();
    const int unread = bench.feed.Unread();
    bench.collector.WaitFor(count, 30000);
    const std::vector<TxCollector::Arrival> arrivals = bench.collector.All();
    bench.Stop();

    const std::string on =
        " (" + Fixed(o.rate, 0) + "/s for " + std::to_string(o.sustainSeconds) + " s, " + Name(c) + ")";
    const std::size_t good = InOrder(arrivals, expected);
    rows.push_back({"sustained" + on + ": delivered", Delivered(arrivals.size(), good, count), "-", "-",
                    "all, in order", Met(arrivals.size() == count && good == count)});
    std::string inFlight = std::to_string(count - std::min(count, arrivedAtEnd)) + " not yet out";
    if (unread >= 0)
        inFlight += ", " + std::to_string(unread) + " bytes unread at the source";
    rows.push_back({"sustained: channel queue at the end", std::to_string(queue) + " records (" + inFlight + ")", "-",
                    "-", "no growth", Met(queue <= 2)});
    std::vector<double> latencies;
    for (std::size_t i = 0; i < arrivals.size() && i < sent.size(); ++i)
        latencies.push_back(benchrig::Micros(sent[i], arrivals[i].at) / 1000.0);
    const Stats s = Summarise(latencies);
    rows.push_back({"sustained: latency median / p99 / max",
                    Fixed(s.median, 1) + " / " + Fixed(s.p99, 1) + " / " + Fixed(s.max, 1) + " ms", "20 ms design",
                    Fixed(s.median / kCycleMs, 2), "-", "-"});
    const double elapsedUs = benchrig::Micros(t0, t1);
    const double cpuUs = static_cast<double>(cpu1 - cpu0);
    rows.push_back({"CPU of the bridge process at " + Fixed(o.rate, 0) + " passings/s",
                    Fixed(cpuUs / elapsedUs * 60000.0, 0) + " ms per minute = " + Fixed(100.0 * cpuUs / elapsedUs, 2)
                        + " % of a core",
                    "-", "-", "-", "-"});
    rows.push_back(
        {"CPU at " + Fixed(o.rate, 0) + "/s by thread", PerThread(threads0, threads1, elapsedUs), "-", "-", "-", "-"});
}

/// CPU time of the least a thread can do 50 times a second: sleep 20 ms and wake.
/// Nothing polled every 20 ms can cost less; it is the floor of the idle figure.
double WakeFloorMsPerMinute(int seconds)
{
    double perMinute = 0;
    std::thread floor([&] {
        auto threadCpuUs = [] {
            struct rusage usage {};
            ::getrusage(RUSAGE_THREAD, &usage);
            return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec
                   + usage.ru_stime.tv_usec;
        };
        const double cpu0 = threadCpuUs();
        const Clock::time_point t0 = Clock::now();
        while (Clock::now() - t0 < std::chrono::seconds(seconds))
            plat::Sleep(20);
        perMinute = (threadCpuUs() - cpu0) / benchrig::Micros(t0, Clock::now()) * 60000.0;
    });
    floor.join();
    return perMinute;
}

void MeasureIdle(const BridgeLaunch& launch, const Options& o, std::vector<Row>& rows)
{
    const double floorPerMinute = WakeFloorMsPerMinute(std::min(o.idleSeconds, 10));
    Bench bench(launch, o.main.link);
    bench.Start(o.main.protocol);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto threads0 = ThreadCpu(bench.bridge.Pid());
    const long long cpu0 = bench.CpuMicros();
    const Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(o.idleSeconds));
    const long long cpu1 = bench.CpuMicros();
    const Clock::time_point t1 = Clock::now();
    const auto threads1 = ThreadCpu(bench.bridge.Pid());
    bench.Stop();
    const double elapsedUs = benchrig::Micros(t0, t1);
    const double cpuUs = static_cast<double>(cpu1 - cpu0);
    const double percent = 100.0 * cpuUs / elapsedUs;
    const double perMinute = cpuUs / elapsedUs * 60000.0;
    rows.push_back({"CPU of the bridge process running with no traffic (" + std::to_string(o.idleSeconds) + " s, "
                        + Name(o.main) + ")",
                    Fixed(perMinute, 0) + " ms per minute = " + Fixed(percent, 3) + " % of a core",
                    "one thread waking every 20 ms: " + Fixed(floorPerMinute, 0) + " ms/min",
                    Fixed(perMinute / floorPerMinute, 2), "< 0.5 %", Met(percent < 0.5)});
    rows.push_back({"idle CPU by thread", PerThread(threads0, threads1, elapsedUs), "-", "-", "-", "-"});
}

void MeasureMemory(const BridgeLaunch& launch, const Options& o, DecoderProtocol protocol, std::vector<Row>& rows)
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
    const int type = protocol == DecoderProtocol::Tranx2 ? kTranx2Type : kTranx25Type;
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
    rows.push_back({"peak RSS of the bridge process after 1,000 passings" + on, std::to_string(after1k.second) + " kB",
                    "-", "-", "-", "-"});
    rows.push_back(
        {"peak RSS after " + total + " passings" + on, std::to_string(afterAll.second) + " kB", "-", "-", "-", "-"});
    const long growth = afterAll.second - after1k.second;
    rows.push_back({"peak RSS growth, 1,000 → " + total + " passings" + on + "; RSS " + std::to_string(after1k.first)
                        + " → " + std::to_string(afterAll.first) + " kB",
                    std::to_string(growth) + " kB", "0", "-", "< 1024 kB", Met(growth < 1024)});
    rows.push_back({"memory run" + on + ": passings driven directly; peak RSS after them",
                    std::to_string(direct) + " in " + Fixed(directSeconds, 1) + " s; "
                        + std::to_string(afterDirect.second) + " kB",
                    "-", "-", "-", "-"});
}

// ---- what the journal costs ----------------------------------------------------------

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

/// The same bridge with and without its journal: latency with both running side by
/// side and the passings taking turns, the burst one after the other, idle CPU side by
/// side. Side by side, both meet the same load of the machine.
void MeasureJournal(const BridgeLaunch& launch, const Options& o, std::vector<Row>& rows)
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
        rows.push_back(Compare("journal: latency median with / without" + on2, sOn.median, sOff.median, 1, "ms", 1.05));
        rows.push_back(Compare("journal: latency 99th percentile with / without", sOn.p99, sOff.p99, 1, "ms", 1.05));
        if (probeOn.Wrong() + probeOff.Wrong() != 0)
            rows.push_back({"journal: latency runs, records not as expected",
                            std::to_string(probeOn.Wrong()) + " / " + std::to_string(probeOff.Wrong()), "-", "-", "0",
                            Met(false)});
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
    rows.push_back({"journal: burst of " + std::to_string(o.burst) + " delivered with / without",
                    Delivered(burstOn.arrived, burstOn.inPlace, burstOn.count) + " / "
                        + Delivered(burstOff.arrived, burstOff.inPlace, burstOff.count),
                    "-", "-", "all, in order",
                    Met(burstOn.inPlace == burstOn.count && burstOff.inPlace == burstOff.count)});
    rows.push_back(Compare("journal: burst drain rate with / without", burstOn.drain, burstOff.drain, 1, "records/s",
                           0.95, false));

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
        rows.push_back(Compare("journal: idle CPU with / without (" + std::to_string(kRounds) + " pairs side by side, "
                                   + std::to_string(seconds) + " s each)",
                               cpuOn * perMinute, cpuOff * perMinute, 0, "ms per minute", 1.05));
    }

    const auto [lines, dropped] = folder.Lines();
    rows.push_back({"journal: lines written in these runs, lines dropped",
                    std::to_string(lines) + ", " + std::to_string(dropped), "-", "-", "none dropped",
                    Met(dropped == 0)});
}

void Print(const std::vector<Row>& rows)
{
    std::printf("\n| figure | measured | floor | ratio to floor | target | met |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& r : rows)
        std::printf("| %s | %s | %s | %s | %s | %s |\n", r.figure.c_str(), r.measured.c_str(), r.floor.c_str(),
                    r.ratio.c_str(), r.target.c_str(), r.met.c_str());
    if (g_wakerCycleMs > 0 && !g_cycleFigures.empty()) {
        std::printf("\n| figure | measured | bare waker's cycle | ÷ waker's cycle |\n|---|---|---|---|\n");
        for (const CycleFigure& f : g_cycleFigures)
            std::printf("| %s | %s ms | %s ms | %s |\n", f.figure.c_str(), Fixed(f.ms, 2).c_str(),
                        Fixed(g_wakerCycleMs, 2).c_str(), Fixed(f.ms / g_wakerCycleMs, 3).c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--bridge-process") == 0)
        return RunBridgeProcess(argv[2], argc == 4 ? argv[3] : "");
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

    std::vector<Row> rows;
    bool failed = false;
    auto part = [&](const char* name, const std::function<void()>& run) {
        if (!Wanted(o, name))
            return;
        std::fprintf(stderr, "bridge-harness: %s ...\n", name);
        try {
            run();
        } catch (const std::exception& e) {
            rows.push_back({std::string(name) + " run", std::string("failed: ") + e.what(), "-", "-", "-", Met(false)});
            failed = true;
        }
    };
    part("waker", [&] { MeasureWaker(launch, o, rows); });
    part("latency", [&] {
        for (const Combination& c : o.latencyOn)
            MeasureLatency(launch, o, c, rows);
    });
    part("burst", [&] { MeasureBurst(launch, o, rows); });
    part("sustained", [&] { MeasureSustained(launch, o, rows); });
    part("idle", [&] { MeasureIdle(launch, o, rows); });
    part("journal", [&] { MeasureJournal(launch, o, rows); });
    part("memory", [&] {
        MeasureMemory(launch, o, DecoderProtocol::Tranx2, rows);
        MeasureMemory(launch, o, DecoderProtocol::Tranx25, rows);
    });

    Print(rows);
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
    for (const Row& r : rows)
        failed = failed || r.met == Met(false);
    return failed ? 1 : 0;
}
