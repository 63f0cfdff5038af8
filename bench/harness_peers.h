#pragma once
// The bridge under measurement and the devices around it: the bridge process and how it
// is started, the COM ports it finds its devices by, the decoder's feed (a pty or a
// loopback TCP peer), the transmitter's collector that stamps each record as it arrives,
// and the lap book that says which record each passing must give.
//
// Threading contract: each object is used by the harness's main thread, except that a
// DecoderFeed may send from one other thread at a time (a burst's sender) and the
// collector reads on a thread of its own.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/bench_rig.h"
#include "bench/bridge_process.h"
#include "bench/harness_options.h"

namespace harness {

using benchrig::Clock;

/// The COM numbers of the transmitter and of a serial decoder.
constexpr int kTxPort = 211;
constexpr int kDecoderPort = 212;
/// The protocol number of the bridge process's "start" and "direct" commands.
int ProtocolNumber(DecoderProtocol protocol);

/// This program's own path, for starting it again as the bridge process.
std::string SelfPath();

/// How the bridge process is started: this program with --bridge-process, or the
/// Windows build's bench-bridge.exe under Wine.
struct BridgeLaunch {
    std::string self;
    std::string windowsBridge;
    std::string winePrefix;

    bool UnderWine() const { return !windowsBridge.empty(); }
    /// With `journalDir` (Linux only) the bridge process writes its journal there, and
    /// with `web` it serves its web view there.
    std::vector<std::string> Command(const std::string& portsDir, const std::string& journalDir = {},
                                     const std::string& web = {}) const;
    std::vector<std::string> Environment() const;
};

/// Where the bridge finds COM<n>: a link in a private ports folder on Linux, a link
/// com<n> in the prefix's dosdevices under Wine (Wine opens \\.\COM<n> through it).
class ComPorts {
public:
    explicit ComPorts(const BridgeLaunch& launch);
    ~ComPorts();
    ComPorts(const ComPorts&) = delete;
    ComPorts& operator=(const ComPorts&) = delete;

    void Link(int com, const std::string& device);
    std::string Folder() const { return m_folder.Path(); }

private:
    benchrig::PortsFolder m_folder;
    std::string m_dosdevices;
    std::vector<std::string> m_links;
};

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
    void Run();

    int m_fd;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Arrival> m_arrivals;
    std::string m_partial;
    std::thread m_thread;
};

/// The timing decoder's side: a pty behind COM kDecoderPort, or a loopback TCP peer.
class DecoderFeed {
public:
    DecoderFeed(Link link, ComPorts& ports);

    /// The bridge process's "start" command for this decoder.
    std::string StartCommand(DecoderProtocol protocol) const;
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
    void SendUnless(const std::string& bytes, const std::atomic<bool>& cancelled);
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
    std::string Expect(const DecoderPassing& passing);
    void NewRun() { m_last.clear(); }

private:
    DecoderProtocol m_protocol;
    std::unordered_map<uint32_t, double> m_last;
};

/// Race passings sent at a steady pace: the records the transmitter must receive, in
/// order, and the moment each passing went to the decoder line.
struct PacedPassings {
    std::vector<std::string> expected;
    std::vector<Clock::time_point> sent;
};

/// Sends `count` race passings of 20 transponders at `rate` a second, the i-th at
/// first + i / rate, each by `send(i, bytes)`.
PacedPassings SendPaced(DecoderProtocol protocol, double rate, std::size_t count, Clock::time_point first,
                        const std::function<void(std::size_t, const std::string&)>& send);

/// How many of the arrivals are the expected records in their places.
std::size_t InOrder(const std::vector<TxCollector::Arrival>& arrivals, const std::vector<std::string>& expected);

/// One bridge process with its devices, for one measurement.
struct Bench {
    /// With `journalDir`, the bridge process writes its journal there; with `web`, it
    /// serves its web view there.
    Bench(const BridgeLaunch& launch, Link link, const std::string& journalDir = {}, const std::string& web = {});
    void Start(DecoderProtocol protocol);
    /// Starts the bridge process's bare relay on the same devices instead of a run: each
    /// CR the feed sends comes back as one fixed record (the latency's floor).
    void StartRelay(DecoderProtocol protocol);
    void Stop();
    long long CpuMicros() { return std::stoll(bridge.Ask("cpu")); }

    ComPorts ports;
    benchrig::PtyDevice tx;
    DecoderFeed feed;
    CBridgeProcess bridge;
    TxCollector collector;
};

}  // namespace harness
