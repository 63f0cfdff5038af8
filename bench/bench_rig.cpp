#include "bench/bench_rig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/c_number.h"

namespace benchrig {

double Micros(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// ---- ports folder -------------------------------------------------------------------

PortsFolder::PortsFolder()
{
    char templ[] = "/tmp/vavi-bench-XXXXXX";
    if (!::mkdtemp(templ))
        throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

PortsFolder::~PortsFolder()
{
    for (const std::string& link : m_links)
        ::unlink(link.c_str());
    ::rmdir(m_path.c_str());
}

void PortsFolder::Link(int port, const std::string& target)
{
    const std::string link = m_path + "/COM" + std::to_string(port);
    if (::symlink(target.c_str(), link.c_str()) != 0)
        throw std::runtime_error("symlink failed: " + link);
    m_links.push_back(link);
}

// ---- pseudo-terminal ----------------------------------------------------------------

PtyDevice::PtyDevice()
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
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
}

PtyDevice::~PtyDevice()
{
    ::close(m_master);
    ::close(m_slave);
}

void PtyDevice::Send(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
        done += TrySend(bytes.substr(done), 1000);
}

std::size_t PtyDevice::TrySend(const std::string& bytes, int timeoutMs)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            throw std::runtime_error("pty write failed");
        struct pollfd p = {m_master, POLLOUT, 0};
        if (::poll(&p, 1, timeoutMs) == 0)
            break;
    }
    return done;
}

int PtyDevice::Unread() const
{
    int waiting = 0;
    ::ioctl(m_slave, FIONREAD, &waiting);
    return waiting;
}

bool PtyDevice::WaitReadable(int bytes, int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Unread() < bytes) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// ---- loopback TCP -------------------------------------------------------------------

TcpDevice::TcpDevice()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 4) != 0)
        throw std::runtime_error("listen failed");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

TcpDevice::~TcpDevice()
{
    Disconnect();
    ::close(m_listener);
}

bool TcpDevice::Accept(int timeoutMs)
{
    Disconnect();
    struct pollfd p = {m_listener, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (m_connection < 0)
        return false;
    // A record must leave when it is written, not when the next one joins it.
    const int on = 1;
    ::setsockopt(m_connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

void TcpDevice::Send(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(m_connection, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("send failed");
        done += static_cast<std::size_t>(n);
    }
}

void TcpDevice::Disconnect()
{
    if (m_connection >= 0)
        ::close(m_connection);
    m_connection = -1;
}

// ---- the race -----------------------------------------------------------------------

DecoderPassing RacePassing(uint64_t k, int transponders)
{
    DecoderPassing passing;
    passing.sequence = static_cast<uint32_t>(k);
    passing.transponder = 1001u + static_cast<uint32_t>(k % static_cast<uint64_t>(transponders));
    passing.timeMs = static_cast<uint32_t>(10u * k + 1000u);
    passing.hits = 20;
    passing.strength = 100;
    return passing;
}

double DecodedSeconds(DecoderProtocol protocol, const DecoderPassing& passing)
{
    if (protocol == DecoderProtocol::Tranx2)
        return static_cast<double>(passing.timeMs) * 0.001;
    char text[32];
    std::snprintf(text, sizeof text, "%u.%03u", passing.timeMs / 1000u, passing.timeMs % 1000u);
    return plat::CLocaleAtof(text);
}

}  // namespace benchrig
