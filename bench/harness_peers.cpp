#include "bench/harness_peers.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "core/run/tx_channel.h"

namespace harness {

int ProtocolNumber(DecoderProtocol protocol)
{
    return SettingValue(benchrig::BridgeProtocol(protocol));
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

std::vector<std::string> BridgeLaunch::Command(const std::string& portsDir, const std::string& journalDir,
                                               const std::string& web) const
{
    if (!UnderWine() && !journalDir.empty() && !web.empty())
        return {self, "--bridge-process", portsDir, journalDir, web};
    if (!UnderWine() && !journalDir.empty())
        return {self, "--bridge-process", portsDir, journalDir};
    if (!UnderWine())
        return {self, "--bridge-process", portsDir};
    // Debian's wine64 loader directly, as cmake/wine-run.sh starts programs.
    const char* wine = std::getenv("VAVI_WINE");
    return {wine != nullptr ? wine : "/usr/lib/wine/wine64", windowsBridge, "--bridge-process", "-"};
}

std::vector<std::string> BridgeLaunch::Environment() const
{
    if (!UnderWine())
        return {};
    return {"WINEPREFIX=" + winePrefix, "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=winedbg.exe=d;winemenubuilder.exe=d;mscoree=d;mshtml=d"};
}

ComPorts::ComPorts(const BridgeLaunch& launch)
    : m_dosdevices(launch.UnderWine() ? launch.winePrefix + "/dosdevices" : std::string())
{
}

ComPorts::~ComPorts()
{
    for (const std::string& link : m_links)
        ::unlink(link.c_str());
}

void ComPorts::Link(int com, const std::string& device)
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

// ---- the transmitter's side ---------------------------------------------------------

void TxCollector::Run()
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

std::size_t InOrder(const std::vector<TxCollector::Arrival>& arrivals, const std::vector<std::string>& expected)
{
    std::size_t good = 0;
    for (std::size_t i = 0; i < arrivals.size() && i < expected.size(); ++i)
        good += arrivals[i].record == expected[i];
    return good;
}

// ---- the decoder's side -------------------------------------------------------------

DecoderFeed::DecoderFeed(Link link, ComPorts& ports) : m_link(link)
{
    if (link == Link::Pty) {
        m_pty = std::make_unique<benchrig::PtyDevice>();
        ports.Link(kDecoderPort, m_pty->SlaveName());
    } else {
        m_tcp = std::make_unique<benchrig::TcpDevice>();
    }
}

std::string DecoderFeed::StartCommand(DecoderProtocol protocol) const
{
    const int type = ProtocolNumber(protocol);
    return "start " + std::to_string(type) + (m_link == Link::Pty ? " 1 " : " 0 ")
           + std::to_string(m_link == Link::Pty ? kDecoderPort : m_tcp->Port()) + " " + std::to_string(kTxPort);
}

void DecoderFeed::SendUnless(const std::string& bytes, const std::atomic<bool>& cancelled)
{
    if (m_link == Link::Tcp) {
        m_tcp->Send(bytes);
        return;
    }
    std::size_t done = 0;
    while (done < bytes.size() && !cancelled.load())
        done += m_pty->TrySend(bytes.substr(done), 100);
}

PacedPassings SendPaced(DecoderProtocol protocol, double rate, std::size_t count, Clock::time_point first,
                        const std::function<void(std::size_t, const std::string&)>& send)
{
    LapBook book(protocol);
    PacedPassings paced;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    for (std::size_t i = 0; i < count; ++i) {
        const DecoderPassing passing = benchrig::RacePassing(i, 20);
        paced.expected.push_back(book.Expect(passing));
        const std::string bytes = BuildRecord(protocol, passing);
        std::this_thread::sleep_until(first + period * static_cast<long>(i));
        paced.sent.push_back(Clock::now());
        send(i, bytes);
    }
    return paced;
}

std::string LapBook::Expect(const DecoderPassing& passing)
{
    const double seconds = benchrig::DecodedSeconds(m_protocol, passing);
    auto [slot, first] = m_last.try_emplace(passing.transponder, seconds);
    const double lap = first ? 0.0 : seconds - slot->second;
    slot->second = seconds;
    return BuildLapRecord(passing.transponder % 1000000u, lap);
}

// ---- one bridge with its devices ----------------------------------------------------

Bench::Bench(const BridgeLaunch& launch, Link link, const std::string& journalDir, const std::string& web)
    : ports(launch), feed(link, ports), bridge(launch.Command(ports.Folder(), journalDir, web), launch.Environment()),
      collector(tx)
{
    ports.Link(kTxPort, tx.SlaveName());
}

void Bench::Start(DecoderProtocol protocol)
{
    collector.Clear();
    bridge.Ask(feed.StartCommand(protocol));
    feed.Started();
    // The reader's first round reads at once; let it pass before timing anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void Bench::StartRelay(DecoderProtocol protocol)
{
    collector.Clear();
    const std::string command = feed.StartCommand(protocol);
    bridge.Ask("relay" + command.substr(command.find(' ')));
    feed.Started();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void Bench::Stop()
{
    bridge.Ask("stop");
    feed.Stopped();
}

}  // namespace harness
