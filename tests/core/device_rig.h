#pragma once
// Real devices for the core tests: pseudo-terminals that stand in for the timing
// decoder's and the transmitter's serial lines (linked as COM<n> in a private ports
// folder), a loopback TCP peer that plays a network decoder, and small helpers to
// wait on conditions with generous deadlines.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "links/serial_port_map.h"

namespace rig {

using Clock = std::chrono::steady_clock;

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
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

/// Descriptors open in this process: a source or port that was closed again leaves
/// the count where it was.
inline int OpenDescriptorCount()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

/// The record a transmitter receives: STX, seven digits, lap-time text, ETX.
inline std::string Record(unsigned transponder, const std::string& lapText)
{
    char number[16];
    std::snprintf(number, sizeof number, "%07u", transponder);
    return "\x02" + std::string(number) + lapText + "\x03";
}

/// A private ports folder, chosen for this process while it exists.
class PortsFolder {
public:
    PortsFolder()
    {
        char templ[] = "/tmp/vavi-core-XXXXXX";
        if (!::mkdtemp(templ))
            throw std::runtime_error("mkdtemp failed");
        m_path = templ;
        SetSerialPortsDirectory(m_path);
    }
    ~PortsFolder()
    {
        for (const std::string& link : m_links)
            ::unlink(link.c_str());
        ::rmdir(m_path.c_str());
        SetSerialPortsDirectory("");
    }
    PortsFolder(const PortsFolder&) = delete;
    PortsFolder& operator=(const PortsFolder&) = delete;

    /// Makes COM<port> name `target`, in place of what it named before, as a device
    /// plugged in again comes back under the same name.
    void Link(int port, const std::string& target)
    {
        const std::string link = m_path + "/COM" + std::to_string(port);
        ::unlink(link.c_str());
        if (::symlink(target.c_str(), link.c_str()) != 0)
            throw std::runtime_error("symlink failed");
        m_links.push_back(link);
    }

    /// Makes the existing COM<port> name `target` instead: a device plugged in again
    /// under the same port number.
    void Relink(int port, const std::string& target)
    {
        const std::string link = m_path + "/COM" + std::to_string(port);
        const std::string fresh = link + ".new";
        if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), link.c_str()) != 0)
            throw std::runtime_error("relink failed");
    }

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::vector<std::string> m_links;
};

/// One pseudo-terminal. The code under test opens the slave side by its COM link; the
/// test talks to the device's far end through the master. The test keeps a slave
/// descriptor of its own so the line stays up between opens and so it can look at
/// the line (unread input, output flow).
class Pty {
public:
    Pty()
    {
        char name[128];
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        m_slaveName = name;
        struct termios line;
        ::tcgetattr(m_slave, &line);
        ::cfmakeraw(&line);
        ::tcsetattr(m_slave, TCSANOW, &line);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty()
    {
        CloseMaster();
        ::close(m_slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& SlaveName() const { return m_slaveName; }

    /// Sends bytes as the device would, waiting for room when the line is full.
    void Send(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            struct pollfd p = {m_master, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }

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
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            m_received.append(buffer, static_cast<std::size_t>(n));
        }
        return m_received;
    }

    /// Reads at most `max` bytes the device has received, appending them to
    /// Received(); the number read.
    std::size_t ReceiveSome(std::size_t max)
    {
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, std::min(max, sizeof buffer));
        if (n <= 0)
            return 0;
        m_received.append(buffer, static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
    }

    const std::string& Received() const { return m_received; }

    /// Fills the line with `filler` from the test's own side until it takes no more,
    /// as a device that stopped reading leaves it, in writes of `writeSize` bytes (the
    /// kernel frees a pty's room in pieces that follow the sizes written); the number
    /// of bytes it took.
    std::size_t FillLine(char filler, std::size_t writeSize)
    {
        const int flags = ::fcntl(m_slave, F_GETFL);
        ::fcntl(m_slave, F_SETFL, flags | O_NONBLOCK);
        const std::string chunk(writeSize, filler);
        std::size_t total = 0;
        for (std::size_t size : {writeSize, std::size_t{1}}) {
            ssize_t n;
            while ((n = ::write(m_slave, chunk.data(), size)) > 0)
                total += static_cast<std::size_t>(n);
        }
        ::fcntl(m_slave, F_SETFL, flags);
        return total;
    }

    /// Waits until the device has received at least `records` ETX-terminated records.
    std::string ReceiveRecords(std::size_t records, int timeoutMs = 15000)
    {
        WaitUntil([&] { return CountEtx(Receive()) >= records; }, timeoutMs);
        return m_received;
    }

    /// Bytes sent by the device that nobody has read from the line yet.
    int Unread() const
    {
        int waiting = 0;
        ::ioctl(m_slave, FIONREAD, &waiting);
        return waiting;
    }

    /// Holds or releases the line's output, as a transmitter using flow control would:
    /// writes to a held line make no progress at all.
    void HoldOutput() { ::tcflow(m_slave, TCOOFF); }
    void ReleaseOutput() { ::tcflow(m_slave, TCOON); }

    /// The device goes away: the line hangs up.
    void CloseMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    static std::size_t CountEtx(const std::string& bytes)
    {
        std::size_t n = 0;
        for (char c : bytes)
            n += c == '\x03';
        return n;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slaveName;
    std::string m_received;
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
        return WaitUntil([&] { return Pty::CountEtx(Received()) >= records; }, timeoutMs);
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
    TcpPeer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 4) != 0)
            throw std::runtime_error("listen failed");
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~TcpPeer()
    {
        Close();
        ::close(m_listener);
    }
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    int Port() const { return m_port; }

    /// Takes the connection the client made (it completes in the backlog, so the
    /// client's connect does not wait for this).
    bool Accept(int timeoutMs = 10000)
    {
        struct pollfd p = {m_listener, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        m_connection = ::accept(m_listener, nullptr, nullptr);
        return m_connection >= 0;
    }

    void Send(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_connection, bytes.data() + done, bytes.size() - done,
                                     MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("send failed");
            done += static_cast<std::size_t>(n);
        }
    }

    /// A decoder that floods: sends `block` over and over, as fast as the connection
    /// takes it, until `stop` is set or the connection fails (the bridge closed it).
    /// Returns the bytes sent.
    std::size_t Flood(const std::string& block, const std::atomic<bool>& stop)
    {
        std::size_t sent = 0;
        std::size_t offset = 0;
        while (!stop.load()) {
            struct pollfd p = {m_connection, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
                break;
            const ssize_t n = ::send(m_connection, block.data() + offset, block.size() - offset,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                break;
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                offset = (offset + static_cast<std::size_t>(n)) % block.size();
            }
        }
        return sent;
    }

    /// The decoder resets the connection (closes with nothing lingering: RST).
    void Reset()
    {
        if (m_connection < 0)
            return;
        const struct linger abort = {1, 0};
        ::setsockopt(m_connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        Close();
    }

    /// The decoder closes its end.
    void Close()
    {
        if (m_connection >= 0)
            ::close(m_connection);
        m_connection = -1;
    }

private:
    int m_listener = -1;
    int m_connection = -1;
    int m_port = 0;
};

}  // namespace rig
