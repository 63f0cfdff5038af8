// Figures for the reliability page's fault table, taken on real devices: the
// transmitter channel on a pseudo-terminal whose far end reads at 240 bytes/s (a real
// 2400-baud line), and the TCP client against a loopback listener that answers nothing.
//
//   fault-figures stall [trials]     a display that stops reading for 5 s while a
//                                    record is half on a full line
//   fault-figures steady [records]   records read steadily at 240 bytes/s
//   fault-figures unplug [seconds]   the transmitter unplugged, passings going on,
//                                    then plugged in again under the same port number
//   fault-figures connect            connect to an address that never answers
//
// It uses only what the channel and the client have always offered, so the same file
// (with tests/support/devices beside it) builds against older trees for before-and-after
// figures.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/run/tx_channel.h"
#include "device_lines.h"
#include "loopback_sockets.h"
#include "links/serial_port_map.h"
#include "links/tcp_client.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTxPort = 241;

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

long ElapsedMs(Clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

/// A pseudo-terminal playing the display, linked as COM<kTxPort> in a private folder.
class Line {
public:
    const std::string& Name() const { return m_pair.SlaveName(); }

    /// Reads at most `max` bytes into what the display has received.
    void Read(std::size_t max)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_pair.ReadInto(m_received, max);
    }
    std::string Received()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_received;
    }
    /// Fills the line with 'F' from the device's side of the test, as a display that
    /// stopped reading leaves it, in writes of a record's length.
    void Fill() { m_pair.FillLine('F', 17); }
    void Unplug()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_pair.CloseMaster();
    }

private:
    test_support::PtyPair m_pair;
    std::mutex m_mutex;
    std::string m_received;
};

/// Reads a line at 240 bytes/s (12 bytes every 50 ms) while `paused` is false.
class Display {
public:
    explicit Display(Line& line) : m_line(&line), m_thread([this] { Run(); }) {}
    ~Display()
    {
        m_stop = true;
        m_thread.join();
    }
    void Pause(bool paused) { m_paused = paused; }
    void Switch(Line& line)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_line = &line;
    }

private:
    void Run()
    {
        while (!m_stop) {
            if (!m_paused) {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_line->Read(12);
            }
            SleepMs(50);
        }
    }
    std::mutex m_mutex;
    Line* m_line;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paused{false};
    std::thread m_thread;
};

/// A private ports folder, chosen for this process while it exists.
class PortsFolder {
public:
    PortsFolder() { SetSerialPortsDirectory(m_folder.Path()); }
    ~PortsFolder() { SetSerialPortsDirectory(""); }
    /// COM<kTxPort> names `line` from now on.
    void Point(const Line& line) { m_folder.Relink(kTxPort, line.Name()); }

private:
    test_support::PortsFolder m_folder{"vavi-figures"};
};

std::string LongRecord(unsigned n)
{
    return BuildLapRecord(n, 600.0 + n);  // 17 bytes
}

/// The display's line, named COM<kTxPort> in a private ports folder, and the channel
/// that writes to it.
struct TxLine {
    PortsFolder folder;
    Line line;
    CTxChannel channel;

    /// False when the channel could not open the line.
    bool Open()
    {
        folder.Point(line);
        return channel.Open(kTxPort);
    }
    /// Queues records 1 to `count` on the channel; the records queued.
    std::vector<std::string> Queue(unsigned count)
    {
        std::vector<std::string> sent;
        for (unsigned i = 1; i <= count; ++i) {
            sent.push_back(LongRecord(i));
            channel.Enqueue(sent.back());
        }
        return sent;
    }
};

/// Compares what the display received (filler taken out) with the records sent.
struct Outcome {
    std::size_t whole = 0;  ///< records received complete, each counted once
    std::size_t repeated = 0;  ///< records received complete more than once
    std::size_t cut = 0;  ///< frames that start and never complete
    std::size_t lost = 0;  ///< records sent and never received complete
    std::size_t extraBytes = 0;  ///< bytes beyond the records sent
};

Outcome Compare(std::string received, const std::vector<std::string>& sent)
{
    received.erase(std::remove(received.begin(), received.end(), 'F'), received.end());
    if (std::getenv("FAULT_FIGURES_DUMP")) {
        for (char c : received)
            std::printf(c == '\x02' ? "\n02" : " %02x", static_cast<unsigned char>(c));
        std::printf("\n");
    }
    Outcome o;
    std::vector<int> seen(sent.size() + 1, 0);
    std::size_t total = 0;
    for (const std::string& r : sent)
        total += r.size();
    o.extraBytes = received.size() > total ? received.size() - total : 0;
    std::size_t pos = 0;
    while ((pos = received.find('\x02', pos)) != std::string::npos) {
        const std::size_t next = received.find('\x02', pos + 1);
        const std::size_t end = received.find('\x03', pos);
        if (end == std::string::npos || (next != std::string::npos && next < end)) {
            ++o.cut;
            pos = pos + 1;
            continue;
        }
        const std::string frame = received.substr(pos, end - pos + 1);
        const auto it = std::find(sent.begin(), sent.end(), frame);
        if (it == sent.end())
            ++o.cut;  // a frame that joins pieces of two records
        else
            ++seen[static_cast<std::size_t>(it - sent.begin())];
        pos = end + 1;
    }
    for (std::size_t i = 0; i < sent.size(); ++i) {
        o.whole += seen[i] > 0;
        o.repeated += seen[i] > 1;
        o.lost += seen[i] == 0;
    }
    return o;
}

void Print(const char* what, const Outcome& o, std::size_t sent)
{
    std::printf("%s: sent %zu, whole %zu, repeated %zu, cut %zu, lost %zu, extra bytes %zu\n", what, sent, o.whole,
                o.repeated, o.cut, o.lost, o.extraBytes);
}

int Stall(int trials)
{
    int defective = 0;
    for (int t = 0; t < trials; ++t) {
        TxLine tx;
        if (!tx.Open())
            return 2;
        Line& line = tx.line;
        CTxChannel& channel = tx.channel;
        line.Fill();
        const std::vector<std::string> sent = tx.Queue(40);
        for (std::size_t before = line.Received().size(); line.Received().size() < before + 600;)
            line.Read(before + 600 - line.Received().size());  // a little room, filled a record per cycle
        SleepMs(1500);
        SleepMs(5000);  // the display stops reading for longer than a write may wait
        {
            Display display(line);
            for (int waited = 0; waited < 60000 && channel.QueueLength() > 0; waited += 100)
                SleepMs(100);
        }
        // The filler ahead of the records is read at once.
        for (int i = 0; i < 100; ++i)
            line.Read(4096);
        channel.Close();
        const Outcome o = Compare(line.Received(), sent);
        char what[32];
        std::snprintf(what, sizeof what, "stall trial %d", t + 1);
        Print(what, o, sent.size());
        defective += o.repeated + o.cut + o.lost + o.extraBytes > 0;
    }
    std::printf("stall: %d of %d trials put a broken or repeated record on the line\n", defective, trials);
    return 0;
}

int Steady(unsigned records)
{
    TxLine tx;
    if (!tx.Open())
        return 2;
    Line& line = tx.line;
    CTxChannel& channel = tx.channel;
    Display display(line);
    const std::vector<std::string> sent = tx.Queue(records);
    const auto start = Clock::now();
    while (channel.QueueLength() > 0)
        SleepMs(200);
    const std::size_t bytes = records * sent.front().size();
    while (line.Received().size() < bytes && ElapsedMs(start) < static_cast<long>(bytes / 240 * 1000 + 60000))
        SleepMs(200);
    SleepMs(1000);
    channel.Close();
    Print("steady", Compare(line.Received(), sent), sent.size());
    std::printf("steady: %.1f s\n", ElapsedMs(start) / 1000.0);
    return 0;
}

int Unplug(int seconds)
{
    PortsFolder folder;
    auto first = std::make_unique<Line>();
    Line second;
    folder.Point(*first);
    CTxChannel channel;
    if (!channel.Open(kTxPort))
        return 2;
    Display display(*first);
    std::vector<std::string> sent;
    unsigned next = 1;
    // 8.4 passings a second, as a busy race gives: 126 in 15 s.
    const auto passFor = [&](int ms) {
        const auto start = Clock::now();
        while (ElapsedMs(start) < ms) {
            sent.push_back(LongRecord(next++));
            channel.Enqueue(sent.back());
            SleepMs(119);
        }
    };
    passFor(3000);
    SleepMs(1500);  // everything sent so far has been read
    first->Unplug();
    const std::size_t before = sent.size();
    passFor(seconds * 1000);
    const std::size_t during = sent.size() - before;
    folder.Point(second);
    display.Switch(second);
    passFor(3000);
    // Until the display has read all it was sent at 240 bytes/s (or nothing more comes).
    for (std::size_t last = 0, idle = 0; idle < 50; SleepMs(100)) {
        const std::size_t now = second.Received().size();
        idle = now == last ? idle + 1 : 0;
        last = now;
    }
    channel.Close();
    const Outcome o = Compare(first->Received() + second.Received(), sent);
    Print("unplug", o, sent.size());
    std::printf("unplug: %zu passings during %d s unplugged; %zu records lost in all\n", during, seconds, o.lost);
    return 0;
}

int Connect()
{
    // A listener with a full backlog that never accepts: the kernel drops further SYNs.
    const test_support::LoopbackListener listener(true, 0);
    std::vector<test_support::Socket> fillers;
    for (int i = 0; i < 2; ++i)
        fillers.push_back(test_support::ConnectLoopback(listener.Port(), false));
    SleepMs(100);
    CTcpClient client;
    const auto start = Clock::now();
    const bool connected = client.Connect("127.0.0.1", listener.PortText().c_str());
    std::printf("connect: %s after %.1f s\n", connected ? "connected" : "gave up", ElapsedMs(start) / 1000.0);
    for (test_support::Socket fd : fillers)
        test_support::CloseSocket(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    const int number = argc > 2 ? std::atoi(argv[2]) : 0;
    if (what == "stall")
        return Stall(number > 0 ? number : 3);
    if (what == "steady")
        return Steady(number > 0 ? static_cast<unsigned>(number) : 2000);
    if (what == "unplug")
        return Unplug(number > 0 ? number : 15);
    if (what == "connect")
        return Connect();
    std::fprintf(stderr, "usage: fault-figures stall [trials] | steady [records] | unplug [seconds] | connect\n");
    return 2;
}
