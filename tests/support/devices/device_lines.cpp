#include "device_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace test_support {

PtyPair::PtyPair()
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

PtyPair::~PtyPair()
{
    CloseMaster();
    ::close(m_slave);
}

std::size_t PtyPair::TrySend(const std::string& bytes, int timeoutMs)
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

void PtyPair::Send(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
        done += TrySend(bytes.substr(done), 100);
}

std::size_t PtyPair::ReadInto(std::string& into, std::size_t max)
{
    char buffer[4096];
    const ssize_t n = m_master < 0 ? -1 : ::read(m_master, buffer, std::min(max, sizeof buffer));
    if (n <= 0)
        return 0;
    into.append(buffer, static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
}

int PtyPair::Unread() const
{
    int waiting = 0;
    ::ioctl(m_slave, FIONREAD, &waiting);
    return waiting;
}

std::size_t PtyPair::FillLine(char filler, std::size_t writeSize)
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

void PtyPair::CloseMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

PortsFolder::PortsFolder(const std::string& prefix)
{
    std::string templ = "/tmp/" + prefix + "-XXXXXX";
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

PortsFolder::~PortsFolder()
{
    for (const std::string& link : m_links)
        ::unlink(link.c_str());
    ::rmdir(m_path.c_str());
}

std::string PortsFolder::LinkPath(int port) const
{
    return m_path + "/COM" + std::to_string(port);
}

void PortsFolder::Link(int port, const std::string& target)
{
    const std::string link = LinkPath(port);
    ::unlink(link.c_str());
    if (::symlink(target.c_str(), link.c_str()) != 0)
        throw std::runtime_error("symlink failed: " + link);
    if (std::find(m_links.begin(), m_links.end(), link) == m_links.end())
        m_links.push_back(link);
}

void PortsFolder::Relink(int port, const std::string& target)
{
    const std::string link = LinkPath(port);
    const std::string fresh = link + ".new";
    if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), link.c_str()) != 0)
        throw std::runtime_error("relink failed: " + link);
    if (std::find(m_links.begin(), m_links.end(), link) == m_links.end())
        m_links.push_back(link);
}

}  // namespace test_support
