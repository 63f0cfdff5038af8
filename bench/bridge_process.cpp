#include "bench/bridge_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/bridge_engine.h"
#include "core/run_journal.h"
#include "core/tx_channel.h"
#include "links/serial_port_map.h"

extern char** environ;

namespace {

constexpr unsigned kTransponderModulus = 1000000;

/// Stands in for the window: counts what the reader posts and keeps nothing else,
/// as the window's lamps keep nothing.
class CountingTarget : public plat::NotifyTarget {
public:
    void Post(unsigned message, std::uintptr_t, std::intptr_t) override
    {
        if (message >= WM_CROSS_RECEIVED && message <= WM_CONNECTION_LOST)
            m_counts[message - WM_CROSS_RECEIVED].fetch_add(1, std::memory_order_relaxed);
    }

private:
    std::atomic<unsigned long> m_counts[4] = {};
};

long long CpuMicros()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto micros = [](const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

/// VmRSS and VmHWM of this process, kB.
std::string MemoryKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    long rss = -1;
    long hwm = -1;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            rss = std::stol(line.substr(6));
        else if (line.rfind("VmHWM:", 0) == 0)
            hwm = std::stol(line.substr(6));
    }
    return std::to_string(rss) + " " + std::to_string(hwm);
}

std::string Direct(CBridgeEngine& engine, int protocol, int port, long count)
{
    if (engine.IsRunning())
        return "error a run is active";
    engine.m_nComType = 1;
    engine.m_nProtocolType = protocol;
    try {
        if (!engine.m_sourcePort.Open(port, 9600, CSerialPort::ParityNone, 8, CSerialPort::StopBitsOne,
                                      CSerialPort::FlowNone))
            return "error source did not open";
        engine.m_sourcePort.SetImmediateReads();
    } catch (CSerialException* e) {
        e->Delete();
        engine.m_sourcePort.Close();
        return "error source refused its settings";
    }

    const auto start = std::chrono::steady_clock::now();
    std::size_t recordBytes = 0;
    long done = 0;
    while (done < count) {
        unsigned transponder = 0;
        double lap = 0.0;
        const int r = protocol == 3 ? engine.DecodeTranx2(&transponder, &lap)
                                    : engine.DecodeTranx25(&transponder, &lap);
        if (r < 0) {
            engine.m_sourcePort.Close();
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
    engine.m_sourcePort.Close();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return "ok " + std::to_string(done) + " " + std::to_string(ms.count()) + " " + std::to_string(recordBytes);
}

}  // namespace

int RunBridgeProcess(const std::string& portsDir, const std::string& journalDir)
{
    SetSerialPortsDirectory(portsDir);
    CountingTarget target;
    std::unique_ptr<CRunJournal> journal;
    if (!journalDir.empty()) {
        RunJournalOptions options;
        options.folder = journalDir;
        options.version = "bench";
        journal = std::make_unique<CRunJournal>(std::move(options));
    }
    CBridgeEngine engine;
    engine.SetJournal(journal.get());
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::string answer = "ok";
        if (command == "start") {
            int protocol = 0, comType = 0, port = 0, txPort = 0;
            in >> protocol >> comType >> port >> txPort;
            if (!engine.m_tx.Open(txPort)) {
                answer = "error transmitter port did not open";
            } else {
                engine.m_nProtocolType = protocol;
                engine.m_nComType = comType;
                if (engine.Start(&target, port, "127.0.0.1") != 0) {
                    engine.m_tx.Close();
                    answer = "error Start failed";
                }
            }
        } else if (command == "stop") {
            engine.Stop();
        } else if (command == "queue") {
            answer += " " + std::to_string(engine.m_tx.QueueLength());
        } else if (command == "cpu") {
            answer += " " + std::to_string(CpuMicros());
        } else if (command == "mem") {
            answer += " " + MemoryKb();
        } else if (command == "direct") {
            int protocol = 0, port = 0;
            long count = 0;
            in >> protocol >> port >> count;
            // On a thread of its own, as the reader would be, so that the memory it
            // uses comes from where a reader's does (each thread has its own arena).
            std::thread direct([&] { answer = Direct(engine, protocol, port, count); });
            direct.join();
        } else if (command == "quit") {
            break;
        } else {
            answer = "error unknown command " + command;
        }
        std::cout << answer << std::endl;
    }
    engine.Stop();
    std::cout << "ok" << std::endl;
    return 0;
}

// ---- the harness's side -------------------------------------------------------------

CBridgeProcess::CBridgeProcess(const std::string& program, const std::string& portsDir, const std::string& journalDir)
{
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::string flag = "--bridge-process";
    std::string dir = portsDir;
    std::string path = program;
    std::string journal = journalDir;
    char* argv[] = {path.data(), flag.data(), dir.data(), journalDir.empty() ? nullptr : journal.data(), nullptr};
    const int rc = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_toChild = toChild[1];
    m_fromChild = fromChild[0];
    if (rc != 0)
        throw std::runtime_error("cannot start the bridge process");
}

CBridgeProcess::~CBridgeProcess()
{
    try {
        Ask("quit", 15000);
    } catch (const std::exception&) {
        ::kill(m_pid, SIGKILL);
    }
    ::close(m_toChild);
    ::close(m_fromChild);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
}

std::string CBridgeProcess::Ask(const std::string& command, int timeoutMs)
{
    const std::string line = command + "\n";
    if (::write(m_toChild, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("bridge process gone");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            const std::string answer = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            if (answer.rfind("ok", 0) != 0)
                throw std::runtime_error("bridge process: '" + command + "' -> " + answer);
            return answer.size() > 3 ? answer.substr(3) : std::string();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            throw std::runtime_error("bridge process did not answer '" + command + "'");
        struct pollfd p = {m_fromChild, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
        if (ready <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(m_fromChild, buffer, sizeof buffer);
        if (n <= 0)
            throw std::runtime_error("bridge process ended");
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}
