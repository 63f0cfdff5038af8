// What the web view costs: the same bridge, both with their journal, with the web view
// serving a page that reads its stream and without it, side by side.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness_runs.h"
#include "loopback_sockets.h"

namespace harness {

namespace {

const char kWithout[] = "the web view";

/// A page that has the bridge's event stream open and reads everything it sends, as a
/// browser does, on a thread of its own.
class PageReader {
public:
    explicit PageReader(std::uint16_t port) : m_thread([this, port] { Read(port); }) {}
    ~PageReader()
    {
        m_bStop.store(true);
        m_thread.join();
    }
    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;

    std::uint64_t Bytes() const { return m_nBytes.load(); }
    std::uint64_t Messages() const { return m_nMessages.load(); }

private:
    void Read(std::uint16_t port)
    {
        // The bridge process may still be on its way to listening.
        test_support::Socket s = test_support::kNoSocket;
        for (int tries = 0; s == test_support::kNoSocket && tries < 200 && !m_bStop.load(); ++tries) {
            s = test_support::ConnectLoopback(port);
            if (s == test_support::kNoSocket)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (s == test_support::kNoSocket)
            return;
        test_support::SendAll(s, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::string tail;
        while (!m_bStop.load()) {
            if (!test_support::Readable(s, 100))
                continue;
            char buffer[16384];
            const int n = test_support::ReceiveSome(s, buffer, sizeof buffer);
            if (n <= 0)
                break;
            m_nBytes += static_cast<std::uint64_t>(n);
            tail.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t at = tail.find("\nevent: "); at != std::string::npos; at = tail.find("\nevent: ", at + 1))
                ++m_nMessages;
            tail.erase(0, tail.size() > 7 ? tail.size() - 7 : 0);
        }
        test_support::CloseSocket(s);
    }

    std::atomic<bool> m_bStop{false};
    std::atomic<std::uint64_t> m_nBytes{0};
    std::atomic<std::uint64_t> m_nMessages{0};
    std::thread m_thread;
};

std::uint16_t FreeLoopbackPort()
{
    const test_support::LoopbackListener probe;
    return probe.Port();
}

/// Resident kB of a bridge process.
long ResidentKb(Bench& bench)
{
    return std::stol(bench.bridge.Ask("mem"));
}

}  // namespace

void MeasureWeb(const BridgeLaunch& launch, const Options& o, Report& report)
{
    if (launch.UnderWine())
        throw std::runtime_error("the web view's figures are the Linux bridge's");
    const Combination& c = o.main;
    JournalFolder folderOff;
    JournalFolder folderOn;
    const auto web = [] { return "127.0.0.1:" + std::to_string(FreeLoopbackPort()); };
    const auto port = [](const std::string& listen) {
        return static_cast<std::uint16_t>(std::stoi(listen.substr(listen.rfind(':') + 1)));
    };
    {
        Bench off(launch, c.link, folderOff.Path());
        const std::string at = web();
        Bench on(launch, c.link, folderOn.Path(), at);
        const PageReader page(port(at));
        CompareLatency(off, on, c, o, "web view", kWithout, report);
    }
    {
        std::string at;
        std::unique_ptr<PageReader> page;
        CompareBurst([&] { return std::make_unique<Bench>(launch, c.link, folderOff.Path()); },
                     [&] {
                         at = web();
                         auto bench = std::make_unique<Bench>(launch, c.link, folderOn.Path(), at);
                         page = std::make_unique<PageReader>(port(at));
                         return bench;
                     },
                     o, "web view", kWithout, report);
    }

    // The long run: the same passings into both at the same moments.
    Bench off(launch, c.link, folderOff.Path());
    const std::string at = web();
    Bench on(launch, c.link, folderOn.Path(), at);
    const PageReader page(port(at));
    off.Start(c.protocol);
    on.Start(c.protocol);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t count = static_cast<std::size_t>(std::llround(o.webRate * o.webSoakSeconds));
    std::vector<long> residentOn;
    std::vector<long> residentOff;
    const Clock::time_point first = Clock::now() + std::chrono::milliseconds(10);
    // Memory every 10 s; the first minute is the run settling (the journal's and the
    // server's buffers, the page's 200 passings filling).
    const std::size_t sampleEvery = static_cast<std::size_t>(std::max(1.0, o.webRate * 10));
    const auto [expected, sent] =
        SendPaced(c.protocol, o.webRate, count, first, [&](std::size_t i, const std::string& bytes) {
            on.feed.Send(bytes);
            off.feed.Send(bytes);
            if (i % sampleEvery == 0) {
                residentOn.push_back(ResidentKb(on));
                residentOff.push_back(ResidentKb(off));
            }
        });
    on.collector.WaitFor(count, 60000);
    off.collector.WaitFor(count, 60000);
    residentOn.push_back(ResidentKb(on));
    residentOff.push_back(ResidentKb(off));
    const std::vector<TxCollector::Arrival> arrivedOn = on.collector.All();
    const std::vector<TxCollector::Arrival> arrivedOff = off.collector.All();
    on.Stop();
    off.Stop();

    const std::string run = " (" + Fixed(o.webRate, 0) + "/s for " + std::to_string(o.webSoakSeconds) + " s, " + Name(c)
                            + ", the page reading)";
    const std::size_t goodOn = InOrder(arrivedOn, expected);
    const std::size_t goodOff = InOrder(arrivedOff, expected);
    report.rows.push_back(
        {"web view: long run" + run + ", delivered with / without",
         Delivered(arrivedOn.size(), goodOn, count) + " / " + Delivered(arrivedOff.size(), goodOff, count), "-", "-",
         "all, in order",
         Met(goodOn == count && goodOff == count && arrivedOn.size() == count && arrivedOff.size() == count)});
    std::vector<double> latencyOn;
    std::vector<double> latencyOff;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (i < arrivedOn.size())
            latencyOn.push_back(benchrig::Micros(sent[i], arrivedOn[i].at) / 1000.0);
        if (i < arrivedOff.size())
            latencyOff.push_back(benchrig::Micros(sent[i], arrivedOff[i].at) / 1000.0);
    }
    const Stats sOn = Summarise(latencyOn);
    const Stats sOff = Summarise(latencyOff);
    report.rows.push_back(Compare("web view: long run, latency median with / without", sOn.median, sOff.median, 1, "ms",
                                  1.05, kWithout, true, kLatencySlackMs));
    report.rows.push_back(Compare("web view: long run, latency 99th percentile with / without", sOn.p99, sOff.p99, 1,
                                  "ms", 1.05, kWithout, true, kLatencySlackMs));
    const std::size_t settled = std::min<std::size_t>(6, residentOn.size() - 1);
    const long maxOn = *std::max_element(residentOn.begin() + static_cast<long>(settled), residentOn.end());
    const long maxOff = *std::max_element(residentOff.begin() + static_cast<long>(settled), residentOff.end());
    report.rows.push_back({"web view: long run, resident after the first minute / at most after it / at the end, with",
                           std::to_string(residentOn[settled]) + " / " + std::to_string(maxOn) + " / "
                               + std::to_string(residentOn.back()) + " kB",
                           "-", "-", "growth < 1024 kB", Met(maxOn - residentOn[settled] < 1024)});
    report.rows.push_back({"web view: long run, the same without",
                           std::to_string(residentOff[settled]) + " / " + std::to_string(maxOff) + " / "
                               + std::to_string(residentOff.back()) + " kB",
                           "-", "-", "-", "-"});
    report.rows.push_back(
        {"web view: what the page read in the long run",
         std::to_string(page.Messages()) + " messages, " + std::to_string(page.Bytes() / 1024) + " KiB", "-", "-", "-",
         "-"});
}

}  // namespace harness
