#include "tools/decoder_sim/sim_link.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A bridge that stops reading gets this long before its records are given up.
constexpr int kWriteTimeoutMs = 2000;

const pollfd* FindFd(const std::vector<pollfd>& fds, int fd)
{
    for (const pollfd& p : fds)
        if (p.fd == fd)
            return &p;
    return nullptr;
}

std::string PeerName(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

class CTcpSimLink : public CSimLink {
public:
    ~CTcpSimLink() override
    {
        DropClient();
        if (m_listen >= 0)
            close(m_listen);
    }

    bool Open(int port, std::string& error)
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_listen < 0) {
            error = std::string("socket: ") + std::strerror(errno);
            return false;
        }
        const int on = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listen, 4) != 0) {
            error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
            return false;
        }
        socklen_t length = sizeof address;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        return true;
    }

    void AddPollFds(std::vector<pollfd>& fds) const override
    {
        fds.push_back({m_listen, POLLIN, 0});
        if (m_client >= 0)
            fds.push_back({m_client, POLLIN, 0});
    }

    int RecheckMs() const override { return -1; }

    void Service(const std::vector<pollfd>& fds, std::vector<std::string>& events) override
    {
        if (m_client >= 0) {
            const pollfd* p = FindFd(fds, m_client);
            if (p && (p->revents & (POLLIN | POLLHUP | POLLERR))) {
                // The bridge only listens; anything it says is dropped, and an end
                // of stream means it has gone.
                char scratch[512];
                const ssize_t n = recv(m_client, scratch, sizeof scratch, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    events.push_back("bridge disconnected");
                    DropClient();
                }
            }
        }
        const pollfd* p = FindFd(fds, m_listen);
        if (!p || !(p->revents & POLLIN))
            return;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(m_listen, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        if (m_client >= 0) {
            // A decoder feeds one bridge; a second one learns so at once.
            events.push_back("refused a second connection from " + PeerName(peer));
            close(fd);
            return;
        }
        m_client = fd;
        events.push_back("bridge connected from " + PeerName(peer));
    }

    bool PeerPresent() const override { return m_client >= 0; }

    bool Send(const std::string& bytes, std::string& problem) override
    {
        if (m_client < 0) {
            problem = "no bridge connected";
            return false;
        }
        if (WriteAll(m_client, bytes, kWriteTimeoutMs))
            return true;
        problem = errno == ETIMEDOUT ? "the bridge is not reading; connection dropped"
                                     : std::string("connection lost: ") + std::strerror(errno);
        DropClient();
        return false;
    }

    void Finish() override
    {
        if (m_client >= 0)
            shutdown(m_client, SHUT_WR);
    }

    std::string Describe() const override { return "listening on 127.0.0.1:" + std::to_string(m_port); }

private:
    void DropClient()
    {
        if (m_client >= 0)
            close(m_client);
        m_client = -1;
    }

    int m_listen = -1;
    int m_client = -1;
    int m_port = 0;
};

class CPtySimLink : public CSimLink {
public:
    bool Open(int comPort, const std::string& portsDir, std::string& error)
    {
        m_comPort = comPort;
        // The bridge opens a Tranx source at 9600 baud; a pty ignores the speed.
        return m_pty.Open(comPort, portsDir, 9600, error);
    }

    void AddPollFds(std::vector<pollfd>& fds) const override
    {
        // With nobody on the port the master reports a hang-up without end, so it is
        // only waited on while the bridge has the port; RecheckMs covers the rest.
        if (m_present)
            fds.push_back({m_pty.MasterFd(), POLLIN, 0});
    }

    int RecheckMs() const override { return m_present ? -1 : 100; }

    void Service(const std::vector<pollfd>&, std::vector<std::string>& events) override
    {
        char scratch[512];
        while (read(m_pty.MasterFd(), scratch, sizeof scratch) > 0) {}
        const bool present = m_pty.PeerPresent();
        if (present == m_present)
            return;
        m_present = present;
        if (present) {
            events.push_back("bridge opened COM" + std::to_string(m_comPort));
        } else {
            events.push_back("bridge closed COM" + std::to_string(m_comPort));
            const std::string note = m_pty.AfterUserLeft();
            if (!note.empty())
                events.push_back(note);
        }
    }

    bool PeerPresent() const override { return m_present; }

    bool Send(const std::string& bytes, std::string& problem) override
    {
        if (WriteAll(m_pty.MasterFd(), bytes, kWriteTimeoutMs))
            return true;
        problem = errno == ETIMEDOUT ? "the bridge is not reading; record cut short"
                                     : std::string("port write failed: ") + std::strerror(errno);
        return false;
    }

    void Finish() override
    {
        if (m_present)
            m_pty.WaitUntilRead(3000);
    }

    std::string Describe() const override
    {
        return "serving COM" + std::to_string(m_comPort) + ": " + m_pty.LinkPath() + " -> " + m_pty.SlavePath();
    }

private:
    CPtyLink m_pty;
    int m_comPort = 0;
    bool m_present = false;
};

}  // namespace

std::unique_ptr<CSimLink> OpenTcpSimLink(int port, std::string& error)
{
    auto link = std::make_unique<CTcpSimLink>();
    if (!link->Open(port, error))
        return nullptr;
    return link;
}

std::unique_ptr<CSimLink> OpenPtySimLink(int comPort, const std::string& portsDir, std::string& error)
{
    auto link = std::make_unique<CPtySimLink>();
    if (!link->Open(comPort, portsDir, error))
        return nullptr;
    return link;
}
