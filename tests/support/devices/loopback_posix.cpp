#include "loopback_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace test_support {

void StartSockets()
{
}

bool Readable(Socket s, int timeoutMs)
{
    struct pollfd p = {static_cast<int>(s), POLLIN, 0};
    int n;
    do
        n = ::poll(&p, 1, timeoutMs);
    while (n < 0 && errno == EINTR);
    return n > 0;
}

int SendSome(Socket s, const void* bytes, std::size_t size)
{
    ssize_t n;
    do
        n = ::send(static_cast<int>(s), bytes, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int ReceiveSome(Socket s, void* buffer, std::size_t size)
{
    ssize_t n;
    do
        n = ::recv(static_cast<int>(s), buffer, size, 0);
    while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int Writable(Socket s, int timeoutMs)
{
    struct pollfd p = {static_cast<int>(s), POLLOUT, 0};
    const int n = ::poll(&p, 1, timeoutMs);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    if (n == 0)
        return 0;
    return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ? -1 : 1;
}

int SendSomeNow(Socket s, const void* bytes, std::size_t size)
{
    const ssize_t n = ::send(static_cast<int>(s), bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0)
        return static_cast<int>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

void ResetOnClose(Socket s)
{
    const struct linger abort = {1, 0};
    ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
}

void CloseSocket(Socket s)
{
    if (s != kNoSocket)
        ::close(static_cast<int>(s));
}

Socket ConnectLoopback(std::uint16_t port, bool wait)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0)
        return kNoSocket;
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0 && wait) {
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

LoopbackListener::LoopbackListener(bool listening, int backlog, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("loopback listener: no socket");
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A peer started again on its port finds it still held by the connections it closed
    // when it ended; they (inheriting this from the listener) and the new listener may
    // share it.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0
        || (listening && ::listen(fd, backlog) != 0)
        || ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("loopback listener: bind or listen refused");
    }
    m_port = ntohs(address.sin_port);
    m_socket = fd;
}

LoopbackListener::~LoopbackListener()
{
    CloseSocket(m_socket);
}

Socket LoopbackListener::Accept(int timeoutMs) const
{
    if (!Readable(m_socket, timeoutMs))
        return kNoSocket;
    const int fd = ::accept4(static_cast<int>(m_socket), nullptr, nullptr, SOCK_CLOEXEC);
    return fd >= 0 ? fd : kNoSocket;
}

}  // namespace test_support
