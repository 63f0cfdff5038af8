#pragma once
// Real devices for the core and window tests: pseudo-terminals that stand in for the timing
// decoder's and the transmitter's serial lines (linked as COM<n> in a private ports
// folder on Linux; on Windows COM ports the test runner publishes, played from their far
// end), a loopback TCP peer that plays a network decoder (one that floods, one that ends
// and starts again on its port), the bytes both devices speak, and small helpers to wait
// on conditions with generous deadlines and to count what the process holds.

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/windows_api.h"
#include "published_com_port.h"
#include <map>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "device_lines.h"
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/decode/protocols.h"
#include "links/serial_port.h"
#ifndef _WIN32
#include "links/serial_port_map.h"
#endif
#include "loopback.h"
#include "wine.h"

/// Marks a case that looks at the line from the device's own side (what it has not
/// read yet, holding its output, a file that is no terminal): on Windows the test
/// reaches a COM port only through its far end.
#ifdef _WIN32
#define RIG_NEEDS_THE_LINES_OWN_SIDE()                                                                                 \
    GTEST_SKIP() << "on Windows the test reaches a COM port only through its far end, not the line's own side"
#else
#define RIG_NEEDS_THE_LINES_OWN_SIDE() static_cast<void>(0)
#endif

#if defined(__SANITIZE_ADDRESS__)
#define RIG_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RIG_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define RIG_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RIG_THREAD_SANITIZER 1
#endif
#endif

namespace rig {

using Clock = std::chrono::steady_clock;

/// Built under AddressSanitizer, whose quarantine keeps freed memory for a while, or
/// ThreadSanitizer, whose shadow grows with it: resident memory then says little.
#ifdef RIG_ADDRESS_SANITIZER
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#ifdef RIG_THREAD_SANITIZER
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

/// Polls `done` every few milliseconds until it holds or `timeoutMs` has passed.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 15000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

inline long ElapsedMs(Clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

/// Descriptors open in this process: a source or port that was closed again leaves
/// the count where it was.
inline int OpenDescriptorCount()
{
#ifdef _WIN32
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return static_cast<int>(count);
#else
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
#endif
}

/// Threads of this process.
inline int ThreadCount()
{
    int count = 0;
#ifdef _WIN32
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == ::GetCurrentProcessId();
    ::CloseHandle(snapshot);
#else
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
#endif
    return count;
}

/// How many runs the tests that start and stop over and over make: 500, or what
/// VAVI_FAULT_CYCLES says (the sanitizer stages use fewer, for time).
inline int CycleCount()
{
    const char* text = std::getenv("VAVI_FAULT_CYCLES");
    const int count = text != nullptr ? std::atoi(text) : 0;
    return count > 0 ? count : 500;
}

/// Only a port nobody in this process holds can be opened again.
inline bool PortIsFree(int port)
{
    CSerialPort probe;
    const bool opened =
        probe.Open(port, 2400, CSerialPort::ParityNone, 8, CSerialPort::StopBitsOne, CSerialPort::FlowNone);
    probe.Close();
    return opened;
}

/// One Tranx-2 passing: '$', first field 01, second field 02, six transponder and
/// eight time digits, CR.
inline std::string Tranx2(const char* transponderHex, const char* timeHex)
{
    return std::string("$0102") + transponderHex + timeHex + "\r";
}

/// The same with the transponder and the time in milliseconds as numbers.
inline std::string Tranx2(unsigned transponder, unsigned timeMs)
{
    char fields[32];
    std::snprintf(fields, sizeof fields, "%06X%08X", transponder, timeMs);
    return "$0102" + std::string(fields) + "\r";
}

/// One Tranx-2.5 passing with the transponder and time fields as given.
inline std::string Tranx25(const std::string& transponder, const std::string& time)
{
    return "@\t1\t2\t" + transponder + "\t" + time + "\t3\t4\t5\t\r";
}

/// The record a transmitter receives: STX, seven digits, lap-time text, ETX.
inline std::string Record(unsigned transponder, const std::string& lapText)
{
    char number[16];
    std::snprintf(number, sizeof number, "%07u", transponder);
    return "\x02" + std::string(number) + lapText + "\x03";
}

/// How many whole records (ETX-terminated) the bytes hold.
inline std::size_t CountEtx(const std::string& bytes)
{
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\x03'));
}

#ifdef _WIN32
/// A COM port the test runner publishes (a Linux pty, see published_com_port.h),
/// played from its far end. It becomes COM<n> when the ports folder links it.
class Pty {
public:
    Pty() { Live().insert(this); }
    ~Pty() { Live().erase(this); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    /// What the ports folder links COM<n> to: this device.
    std::string SlaveName() const { return "pty:" + std::to_string(reinterpret_cast<std::uintptr_t>(this)); }
    static Pty* FromName(const std::string& name)
    {
        if (name.rfind("pty:", 0) != 0)
            return nullptr;
        Pty* device = reinterpret_cast<Pty*>(static_cast<std::uintptr_t>(std::stoull(name.substr(4))));
        return IsLive(device) ? device : nullptr;
    }
    /// A device not destroyed yet (an unplugged one is).
    static bool IsLive(Pty* device) { return Live().count(device) != 0; }

    /// Becomes the device on COM<port>.
    void Attach(int port)
    {
        m_com = std::make_unique<test_support::PublishedComPort>(port);
        if (!m_com->Ready())
            throw std::runtime_error(m_com->Why());
    }

    void Send(const std::string& bytes)
    {
        if (!m_com || !test_support::SendAll(m_com->FarEnd(), bytes))
            throw std::runtime_error("send to the line failed");
    }

    void SendSlowly(const std::string& bytes, int pauseMs)
    {
        for (char c : bytes) {
            Send(std::string(1, c));
            SleepMs(pauseMs);
        }
    }

    const std::string& Receive()
    {
        while (ReceiveSome(4096) > 0) {}
        return m_received;
    }

    std::size_t ReceiveSome(std::size_t max)
    {
        if (!m_com || m_com->FarEnd() == test_support::kNoSocket || !test_support::Readable(m_com->FarEnd(), 0))
            return 0;
        char buffer[4096];
        const int n = test_support::ReceiveSome(m_com->FarEnd(), buffer, std::min(max, sizeof buffer));
        if (n <= 0)
            return 0;
        m_received.append(buffer, static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
    }

    const std::string& Received() const { return m_received; }

    std::string ReceiveRecords(std::size_t records, int timeoutMs = 15000)
    {
        WaitUntil([&] { return CountEtx(Receive()) >= records; }, timeoutMs);
        return m_received;
    }

    /// The device goes away: the line hangs up. The pty's far end goes a moment after
    /// its connection (socat's -t), so the call waits for that.
    void CloseMaster()
    {
        if (m_com && m_com->Ready()) {
            m_com->HangUp();
            SleepMs(300);
        }
    }

    // The line's own side is out of the test's reach here; cases that need it skip
    // first (RIG_NEEDS_THE_LINES_OWN_SIDE).
    int Unread() const { return Unreachable(); }
    void HoldOutput() { Unreachable(); }
    void ReleaseOutput() { Unreachable(); }
    std::size_t FillLine(char, std::size_t) { return static_cast<std::size_t>(Unreachable()); }

private:
    static std::set<Pty*>& Live()
    {
        static std::set<Pty*> live;
        return live;
    }

    static int Unreachable()
    {
        ADD_FAILURE() << "the line's own side is out of reach on Windows";
        return 0;
    }

    std::unique_ptr<test_support::PublishedComPort> m_com;
    std::string m_received;
};

/// On Windows the system names the COM ports: linking one to a device makes the
/// device play the far end of the published COM<n>; linking it to anything else leaves
/// it unpublished for the test, so it does not open.
class PortsFolder {
public:
    PortsFolder() = default;
    PortsFolder(const PortsFolder&) = delete;
    PortsFolder& operator=(const PortsFolder&) = delete;

    /// A device linked where another was (plugged in again under the same number):
    /// the old one hangs up and the runner publishes a fresh line for the new one.
    void Link(int port, const std::string& target)
    {
        const auto old = m_devices.find(port);
        if (old != m_devices.end()) {
            if (Pty::IsLive(old->second))
                old->second->CloseMaster();
            m_devices.erase(old);
        }
        if (Pty* device = Pty::FromName(target)) {
            device->Attach(port);
            m_devices[port] = device;
        }
    }

    void Relink(int port, const std::string& target) { Link(port, target); }

private:
    std::map<int, Pty*> m_devices;
};
#else
/// A private ports folder, chosen for this process while it exists.
class PortsFolder : public test_support::PortsFolder {
public:
    PortsFolder() : test_support::PortsFolder("vavi-core") { SetSerialPortsDirectory(Path()); }
    ~PortsFolder() { SetSerialPortsDirectory(""); }
};

/// One pseudo-terminal. The code under test opens the slave side by its COM link; the
/// test talks to the device's far end through the master, and looks at the line from
/// its own side through the slave descriptor the pair keeps.
class Pty {
public:
    Pty() = default;
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& SlaveName() const { return m_pair.SlaveName(); }

    /// Sends bytes as the device would, waiting for room when the line is full.
    void Send(const std::string& bytes) { m_pair.Send(bytes); }

    /// Sends one byte at a time with a pause after each, so that the reader meets the
    /// bytes over many cycles.
    void SendSlowly(const std::string& bytes, int pauseMs)
    {
        for (char c : bytes) {
            Send(std::string(1, c));
            SleepMs(pauseMs);
        }
    }

    /// Everything the device has received so far is appended to Received().
    const std::string& Receive()
    {
        while (m_pair.ReadInto(m_received, 4096) > 0) {}
        return m_received;
    }

    /// Reads at most `max` bytes the device has received, appending them to
    /// Received(); the number read.
    std::size_t ReceiveSome(std::size_t max) { return m_pair.ReadInto(m_received, max); }

    const std::string& Received() const { return m_received; }

    /// Fills the line with `filler` from the test's own side until it takes no more;
    /// the number of bytes it took.
    std::size_t FillLine(char filler, std::size_t writeSize) { return m_pair.FillLine(filler, writeSize); }

    /// Waits until the device has received at least `records` ETX-terminated records.
    std::string ReceiveRecords(std::size_t records, int timeoutMs = 15000)
    {
        WaitUntil([&] { return CountEtx(Receive()) >= records; }, timeoutMs);
        return m_received;
    }

    /// Bytes sent by the device that nobody has read from the line yet.
    int Unread() const { return m_pair.Unread(); }

    /// Holds or releases the line's output, as a transmitter using flow control would:
    /// writes to a held line make no progress at all.
    void HoldOutput() { ::tcflow(m_pair.SlaveFd(), TCOOFF); }
    void ReleaseOutput() { ::tcflow(m_pair.SlaveFd(), TCOON); }

    /// The device goes away: the line hangs up.
    void CloseMaster() { m_pair.CloseMaster(); }

private:
    test_support::PtyPair m_pair;
    std::string m_received;
};

#endif

/// A ports folder whose devices the test plugs in by number and that live as long as
/// it does; every other COM number that could name a device of this machine can be made
/// to point nowhere.
class PrivatePorts {
public:
    PrivatePorts() = default;
    PrivatePorts(const PrivatePorts&) = delete;
    PrivatePorts& operator=(const PrivatePorts&) = delete;

    /// Makes COM<port> a fresh pseudo-terminal and returns it.
    Pty& Add(int port)
    {
        m_ptys.push_back(std::make_unique<Pty>());
        m_folder.Link(port, m_ptys.back()->SlaveName());
        m_present.insert(port);
        return *m_ptys.back();
    }
    /// The device on COM<port> is plugged in again: a fresh pseudo-terminal under the
    /// same number. The old one stays as it was left (unplugged or not).
    Pty& Replug(int port)
    {
        m_ptys.push_back(std::make_unique<Pty>());
        m_folder.Relink(port, m_ptys.back()->SlaveName());
        return *m_ptys.back();
    }
    /// COM<port> names a device that is not there.
    void Hide(int port) { m_folder.Link(port, "/nonexistent/vavi-no-such-port"); }
    /// Hides every port not added. Call once, after the last Add.
    void HideTheRest()
    {
        for (int port = 1; port <= 96; ++port) {
            if (!m_present.count(port))
                Hide(port);
        }
    }

private:
    PortsFolder m_folder;
    std::vector<std::unique_ptr<Pty>> m_ptys;
    std::set<int> m_present;
};

/// The far end of a transmitter line read at 240 bytes/s, the pace of a real
/// 2400-baud line, on a thread of its own. While it runs, the line's received bytes
/// are read through it.
class PacedReader {
public:
    static constexpr std::size_t kBytesPerStep = 12;
    static constexpr int kStepMs = 50;

    explicit PacedReader(Pty& line) : m_line(line), m_thread([this] { Run(); }) {}
    ~PacedReader() { Stop(); }
    PacedReader(const PacedReader&) = delete;
    PacedReader& operator=(const PacedReader&) = delete;

    /// Everything the line has received so far.
    std::string Received() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_line.Received();
    }
    /// Waits until the line has received at least `records` ETX-terminated records.
    bool WaitForRecords(std::size_t records, int timeoutMs = 15000) const
    {
        return WaitUntil([&] { return CountEtx(Received()) >= records; }, timeoutMs);
    }
    /// Stops reading; the line is then the test's again.
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void Run()
    {
        while (!m_stop) {
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_line.ReceiveSome(kBytesPerStep);
            }
            SleepMs(kStepMs);
        }
    }

    Pty& m_line;
    mutable std::mutex m_mutex;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

/// A network decoder on the loopback interface, on a port the system chose.
class TcpPeer {
public:
    TcpPeer() = default;
    ~TcpPeer() { Close(); }
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    int Port() const { return m_listener.Port(); }

    /// Takes the connection the client made (it completes in the backlog, so the
    /// client's connect does not wait for this).
    bool Accept(int timeoutMs = 10000)
    {
        m_connection = m_listener.Accept(timeoutMs);
        return m_connection != test_support::kNoSocket;
    }

    void Send(const std::string& bytes)
    {
        if (!test_support::SendAll(m_connection, bytes))
            throw std::runtime_error("send failed");
    }

    /// A decoder that floods: sends `block` over and over, as fast as the connection
    /// takes it, until `stop` is set or the connection fails (the bridge closed it).
    /// Returns the bytes sent.
    std::size_t Flood(const std::string& block, const std::atomic<bool>& stop)
    {
        std::size_t sent = 0;
        std::size_t offset = 0;
        while (!stop.load()) {
            const int ready = test_support::Writable(m_connection, 50);
            if (ready == 0)
                continue;
            if (ready < 0)
                break;
            const int n = test_support::SendSomeNow(m_connection, block.data() + offset, block.size() - offset);
            if (n < 0)
                break;
            sent += static_cast<std::size_t>(n);
            offset = (offset + static_cast<std::size_t>(n)) % block.size();
        }
        return sent;
    }

    /// The decoder resets the connection (closes with nothing lingering: RST).
    void Reset()
    {
        if (m_connection == test_support::kNoSocket)
            return;
        test_support::ResetOnClose(m_connection);
        Close();
    }

    /// The decoder closes its end.
    void Close()
    {
        test_support::CloseSocket(m_connection);
        m_connection = test_support::kNoSocket;
    }

private:
    test_support::LoopbackListener m_listener{true, 4};
    test_support::Socket m_connection = test_support::kNoSocket;
};

/// A network decoder that never answers: a listener whose backlog is full and that
/// accepts nothing, so the system drops every further connection request, as an address
/// that never answers does, and a connect waits for its bound. (Windows itself refuses a
/// full backlog at once; under Wine the Linux stack below drops the request.)
class SilentTcpPeer {
public:
    /// On `port`, or on a port the system picks.
    explicit SilentTcpPeer(std::uint16_t port = 0) : m_listener(true, 0, port)
    {
        // Connections that complete and sit in the backlog until it is full.
        for (int i = 0; i < 2; ++i)
            m_fillers.push_back(test_support::ConnectLoopback(m_listener.Port(), false));
        SleepMs(100);
    }
    ~SilentTcpPeer()
    {
        for (test_support::Socket s : m_fillers)
            test_support::CloseSocket(s);
    }
    SilentTcpPeer(const SilentTcpPeer&) = delete;
    SilentTcpPeer& operator=(const SilentTcpPeer&) = delete;

    int Port() const { return m_listener.Port(); }

private:
    test_support::LoopbackListener m_listener;
    std::vector<test_support::Socket> m_fillers;
};

/// A network decoder on the loopback interface whose process can end and start again
/// on the same port, as decoder-sim killed and started again does.
class RestartingTcpDecoder {
public:
    RestartingTcpDecoder() { Listen(); }
    ~RestartingTcpDecoder() { Kill(); }
    RestartingTcpDecoder(const RestartingTcpDecoder&) = delete;
    RestartingTcpDecoder& operator=(const RestartingTcpDecoder&) = delete;

    int Port() const { return m_port; }
    bool Accept(int timeoutMs = 10000)
    {
        m_connection = m_listener ? m_listener->Accept(timeoutMs) : test_support::kNoSocket;
        return m_connection != test_support::kNoSocket;
    }
    void Send(const std::string& bytes)
    {
        if (!test_support::SendAll(m_connection, bytes))
            throw std::runtime_error("send failed");
    }
    /// The process ends: its connection closes and its port refuses from now on.
    void Kill()
    {
        test_support::CloseSocket(m_connection);
        m_connection = test_support::kNoSocket;
        m_silent.reset();
        m_listener.reset();
    }
    /// Started again on the same port.
    void Restart() { Listen(); }
    /// Started again on the same port, but it never answers a new connection.
    void RestartSilent() { m_silent = std::make_unique<rig::SilentTcpPeer>(static_cast<std::uint16_t>(m_port)); }

private:
    void Listen()
    {
        m_listener = std::make_unique<test_support::LoopbackListener>(true, 4, static_cast<std::uint16_t>(m_port));
        m_port = m_listener->Port();
    }

    int m_port = 0;
    std::unique_ptr<test_support::LoopbackListener> m_listener;
    std::unique_ptr<rig::SilentTcpPeer> m_silent;
    test_support::Socket m_connection = test_support::kNoSocket;
};

/// Random bytes without a CR: a Tranx-2.5 record may start in them, but none ends.
inline std::string RandomBytesWithoutCr(std::size_t size)
{
    std::mt19937 random(20261216);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        do
            byte = static_cast<char>(random() & 0xFF);
        while (byte == '\r');
    }
    return bytes;
}

/// A network decoder that floods (TcpPeer::Flood) with bytes that complete no passing.
struct FloodCase {
    const char* name;
    ProtocolType protocol;
    std::string block;  ///< sent over and over
};

inline void PrintTo(const FloodCase& c, std::ostream* os)
{
    *os << c.name;
}

}  // namespace rig
