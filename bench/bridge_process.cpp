#include "bench/bridge_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/process_usage.h"
#include "core/run/bridge_engine.h"
#include "core/run/run_settings.h"
#include "core/journal/run_journal.h"
#include "core/run/tx_channel.h"
#include "links/serial_port.h"
#include "links/source_wait.h"
#include "links/tcp_client.h"
#include "links/sockets_startup.h"
#include "web/web_view.h"
#if defined(_WIN32)
#include "platform/message_recorder.h"
#else
#include "links/serial_port_map.h"
#endif

namespace {

constexpr unsigned kTransponderModulus = 1000000;

#if defined(_WIN32)
/// Stands in for the window: a hidden window whose own thread takes what the reader
/// posts, as the main window's would. Nothing marks a message handled, so each lamp
/// message is posted once and then held back by its gate, as on Linux.
using StandInWindow = plat::MessageRecorder;
#else
/// Stands in for the window: counts what the reader posts and keeps nothing else,
/// as the window's lamps keep nothing.
class StandInWindow : public plat::NotifyTarget {
public:
    plat::NotifyHandle Handle() { return this; }
    void Post(unsigned message, std::uintptr_t, std::intptr_t) override
    {
        if (message >= WM_CROSS_RECEIVED && message <= WM_CONNECTION_LOST)
            m_counts[message - WM_CROSS_RECEIVED].fetch_add(1, std::memory_order_relaxed);
    }

private:
    std::atomic<unsigned long> m_counts[4] = {};
};
#endif

/// The floor of every 20 ms cycle on this system: a thread that does nothing but
/// plat::Sleep(20), as the writer does between records, for `seconds`. Answers the
/// number of cycles, their median, 99th percentile and mean in ms, and the thread's
/// CPU time in ms per minute.
std::string Waker(int seconds)
{
    std::vector<double> cycles;
    double cpuPerMinute = 0;
    std::thread waker([&] {
        using Clock = std::chrono::steady_clock;
        const long long cpu0 = benchrig::ThreadCpuMicros();
        const Clock::time_point t0 = Clock::now();
        Clock::time_point last = t0;
        while (last - t0 < std::chrono::seconds(seconds)) {
            plat::Sleep(20);
            const Clock::time_point now = Clock::now();
            cycles.push_back(std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        }
        const double elapsedMs = std::chrono::duration<double, std::milli>(last - t0).count();
        cpuPerMinute = static_cast<double>(benchrig::ThreadCpuMicros() - cpu0) / 1000.0 / elapsedMs * 60000.0;
    });
    waker.join();
    if (cycles.empty())
        return "error no cycle";
    double sum = 0;
    for (double c : cycles)
        sum += c;
    const double mean = sum / static_cast<double>(cycles.size());
    std::sort(cycles.begin(), cycles.end());
    auto rank = [&](double p) {
        const std::size_t r = static_cast<std::size_t>(std::ceil(p * static_cast<double>(cycles.size())));
        return cycles[std::min(cycles.size(), std::max<std::size_t>(r, 1)) - 1];
    };
    char answer[160];
    std::snprintf(answer, sizeof answer, "ok %zu %.3f %.3f %.3f %.1f", cycles.size(), rank(0.5), rank(0.99), mean,
                  cpuPerMinute);
    return answer;
}

/// The floor of the bridge's latency on this system: a thread that waits for the
/// decoder's bytes with the reader's own call (CSerialPort::WaitForBytes or
/// CTcpClient::WaitForBytes beside a stop event), reads them as the reader does, and for
/// each CR among them writes a 16-byte record to the transmitter port, as the writer
/// does, with no decoder, table, queue or second thread between.
class BareRelay {
public:
    BareRelay() = default;
    BareRelay(const BareRelay&) = delete;
    BareRelay& operator=(const BareRelay&) = delete;
    ~BareRelay() { Stop(); }

    std::string Start(int comType, int port, int txPort)
    {
        if (m_thread.joinable())
            return "error a relay is running";
        m_stop = plat::CreateEvent(nullptr, true, false);
        plat::WaitObjectOf(m_stop);
        if (!m_tx.Open(txPort, 2400, CSerialPort::ParityNone, 8, CSerialPort::StopBitsOne, CSerialPort::FlowNone,
                       false))
            return "error transmitter port did not open";
        m_bSerial = comType == kComSerial;
        if (m_bSerial) {
            if (!m_source.Open(port, 9600, CSerialPort::ParityNone, 8, CSerialPort::StopBitsOne, CSerialPort::FlowNone,
                               true))
                return "error source did not open";
            m_source.SetImmediateReads();
        } else if (!m_tcp.Connect("127.0.0.1", std::to_string(port).c_str())) {
            return "error source did not connect";
        }
        m_thread = std::thread([this] { Run(); });
        return "ok";
    }

    void Stop()
    {
        if (m_thread.joinable()) {
            plat::SetEvent(m_stop);
            m_thread.join();
        }
        m_source.Close();
        m_tcp.Close();
        m_tx.Close();
        plat::CloseEvent(m_stop);
        m_stop = nullptr;
    }

private:
    void Run()
    {
        const std::string record = BuildLapRecord(1234, 61.25);
        unsigned char block[CBridgeEngine::kReadBlock];
        for (;;) {
            const SourceWait wait = m_bSerial ? m_source.WaitForBytes(m_stop, plat::kInfinite)
                                              : m_tcp.WaitForBytes(m_stop, plat::kInfinite);
            if (wait == SourceWait::Stopped)
                return;
            // A driver that cannot wait is looked at as the bridge would look at it.
            if (wait != SourceWait::Ready && plat::WaitForEvent(m_stop, 20) == plat::WaitResult::Signalled)
                return;
            std::size_t got = 0;
            try {
                if (m_bSerial) {
                    got = m_source.Read(block, sizeof block);
                } else {
                    const int n = m_tcp.Receive(block, sizeof block, 0);
                    if (n < 0)
                        return;
                    got = static_cast<std::size_t>(n);
                }
                for (std::size_t i = 0; i < got; ++i)
                    if (block[i] == '\r')
                        m_tx.Write(record.data(), record.size());
            } catch (CSerialException* e) {
                e->Delete();
                return;
            }
            if (got == 0 && plat::WaitForEvent(m_stop, 20) == plat::WaitResult::Signalled)
                return;
        }
    }

    plat::EventHandle m_stop = nullptr;
    CSerialPort m_source;
    CTcpClient m_tcp;
    CSerialPort m_tx;
    bool m_bSerial = false;
    std::thread m_thread;
};

std::string Direct(CBridgeEngine& engine, ProtocolType protocol, int port, long count)
{
    if (engine.IsRunning())
        return "error a run is active";
    engine.SetRun(kComSerial, protocol, false);
    if (!engine.OpenSourceWithoutReader(port, ""))
        return "error source did not open";

    const auto start = std::chrono::steady_clock::now();
    std::size_t recordBytes = 0;
    long done = 0;
    while (done < count) {
        unsigned transponder = 0;
        double lap = 0.0;
        const int r = protocol == ProtocolType::Tranx2 ? engine.DecodeTranx2(&transponder, &lap)
                                                       : engine.DecodeTranx25(&transponder, &lap);
        if (r < 0) {
            engine.CloseSourceWithoutReader();
            return "error source lost after " + std::to_string(done);
        }
        if (r == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        if (transponder >= kTransponderModulus)
            transponder %= kTransponderModulus;
        recordBytes += BuildLapRecord(transponder, lap).size();
        ++done;
    }
    engine.CloseSourceWithoutReader();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return "ok " + std::to_string(done) + " " + std::to_string(ms.count()) + " " + std::to_string(recordBytes);
}

}  // namespace

bool RunBridgeProcessIfAsked(int argc, char** argv, int& status)
{
    if (argc < 3 || argc > 5 || std::strcmp(argv[1], "--bridge-process") != 0)
        return false;
    status = RunBridgeProcess(argv[2], argc >= 4 ? argv[3] : "", argc == 5 ? argv[4] : "");
    return true;
}

int RunBridgeProcess(const std::string& portsDir, const std::string& journalDir, const std::string& webListen)
{
#if defined(_WIN32)
    // The system's own COM<n> names the ports.
    static_cast<void>(portsDir);
#else
    SetSerialPortsDirectory(portsDir);
#endif
    if (!StartSockets()) {
        std::cout << "error Windows sockets initialization failed." << std::endl;
        return 1;
    }
    StandInWindow target;
    std::unique_ptr<CRunJournal> journal;
    if (!journalDir.empty()) {
        RunJournalOptions options;
        options.folder = journalDir;
        options.version = "bench";
        journal = std::make_unique<CRunJournal>(std::move(options));
    }
    CWebView web("bench");
    if (journal && !webListen.empty()) {
        web.SetJournal(journal.get());
        journal->AddListener(&web.JournalListener());
        RunSettings settings;
        settings.strWebListen = webListen;
        const std::string problem = web.Listen(settings);
        if (!problem.empty()) {
            std::cout << "error " << problem << std::endl;
            journal->RemoveListener(&web.JournalListener());
            return 1;
        }
    }
    CBridgeEngine engine;
    engine.SetJournal(journal.get());
    BareRelay relay;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::string answer = "ok";
        if (command == "start") {
            int protocol = 0, comType = 0, port = 0, txPort = 0;
            in >> protocol >> comType >> port >> txPort;
            if (!engine.OpenTransmitter(txPort)) {
                answer = "error transmitter port did not open";
            } else {
                engine.SetRun(comType, static_cast<ProtocolType>(protocol), false);
                if (engine.Start(target.Handle(), port, "127.0.0.1") != 0) {
                    engine.CloseTransmitter();
                    answer = "error Start failed";
                }
            }
        } else if (command == "relay") {
            int protocol = 0, comType = 0, port = 0, txPort = 0;
            in >> protocol >> comType >> port >> txPort;
            answer = relay.Start(comType, port, txPort);
        } else if (command == "stop") {
            engine.Stop();
            relay.Stop();
        } else if (command == "queue") {
            answer += " " + std::to_string(engine.Transmitter().QueueLength());
        } else if (command == "cpu") {
            answer += " " + std::to_string(benchrig::ProcessCpuMicros());
        } else if (command == "mem") {
            answer += " " + benchrig::MemoryKb();
        } else if (command == "direct") {
            int protocol = 0, port = 0;
            long count = 0;
            in >> protocol >> port >> count;
            // On a thread of its own, as the reader would be, so that the memory it
            // uses comes from where a reader's does (each thread has its own arena).
            std::thread direct([&] { answer = Direct(engine, static_cast<ProtocolType>(protocol), port, count); });
            direct.join();
        } else if (command == "waker") {
            int seconds = 10;
            in >> seconds;
            answer = Waker(seconds);
        } else if (command == "quit") {
            break;
        } else {
            answer = "error unknown command " + command;
        }
        std::cout << answer << std::endl;
    }
    engine.Stop();
    relay.Stop();
    web.StopServing();
    if (journal)
        journal->RemoveListener(&web.JournalListener());
    StopSockets();
    std::cout << "ok" << std::endl;
    return 0;
}
