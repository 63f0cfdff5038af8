#include "links/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Reads the outcome of a connect that has finished.
bool ConnectOutcome(int fd)
{
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return false;
    // The connect's own outcome is the reason the caller gives.
    errno = error;
    // A reset that comes after the handshake (the peer accepted, then aborted) is a link
    // made and lost, as a blocking connect would have seen it: the connect succeeds and
    // the first read reports the loss. A reset answering the handshake itself reads as
    // ECONNREFUSED and still fails the connect.
    return error == 0 || error == ECONNRESET || error == EPIPE;
}

// The GNU and the XSI strerror_r differ in their result; both are thread-safe.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer)
{
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* ErrorText(const char* result, const char*)
{
    return result;
}

}  // namespace

CTcpClient::Socket CTcpClient::ConnectSocket(std::uint32_t host, std::uint16_t port, int socketType,
                                             Clock::time_point deadline, const GiveUp& giveUp)
{
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(host);

    const int fd = ::socket(AF_INET, socketType | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return kNoSocket;

    bool connected = ::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address)) == 0;
    if (!connected && (errno == EINPROGRESS || errno == EINTR)) {
        // Waits within the bound for the connect under way to finish; signals only
        // shorten one wait.
        struct pollfd p = {fd, POLLOUT, 0};
        for (long long wait; (wait = NextConnectWaitMs(deadline, giveUp)) >= 0;) {
            const int n = ::poll(&p, 1, static_cast<int>(wait));
            if (n > 0) {
                connected = ConnectOutcome(fd);
                break;
            }
            if (n < 0 && errno != EINTR)
                break;
        }
    }
    // Receive waits with poll, so the socket goes back to blocking as it always was.
    const int flags = connected ? ::fcntl(fd, F_GETFL) : -1;
    if (!connected || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return kNoSocket;
    }
    return fd;
}

void CTcpClient::SetSocketKeepAlive(Socket s, const KeepAlive& keepAlive)
{
    const int on = 1;
    const int idle = static_cast<int>(keepAlive.idleS);
    const int interval = static_cast<int>(keepAlive.intervalS);
    const int probes = static_cast<int>(keepAlive.probes);
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

std::string CTcpClient::SystemText(int error)
{
    char buffer[256] = "";
    const char* text = ErrorText(::strerror_r(error, buffer, sizeof buffer), buffer);
    return text != nullptr && *text != '\0' ? std::string(text) : "error " + std::to_string(error);
}

LinkFailure CTcpClient::ConnectFailure()
{
    const int error = errno;
    LinkCause cause = LinkCause::Other;
    if (error == ECONNREFUSED)
        cause = LinkCause::Refused;
    else if (error == ETIMEDOUT)
        cause = LinkCause::NoAnswer;
    return {cause, SystemText(error)};
}

int CTcpClient::ReceiveSocket(Socket s, void* buffer, std::size_t size, unsigned timeoutMs, LinkFailure& loss)
{
    // poll rather than select: a descriptor number past FD_SETSIZE must work too.
    const bool forever = timeoutMs == kWaitForever;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    struct pollfd p = {s, POLLIN, 0};
    for (;;) {
        int wait = -1;
        if (!forever) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
        }
        const int n = ::poll(&p, 1, wait);
        if (n > 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || wait == 0 || (!forever && Clock::now() >= deadline))
            return 0;
    }
    if ((p.revents & POLLNVAL) != 0)
        return 0;

    for (;;) {
        // Never sends, so no SIGPIPE can come from here; MSG_NOSIGNAL is for sends.
        const ssize_t n = ::recv(s, buffer, size, 0);
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0) {
            loss = {LinkCause::PeerClosed, "the decoder closed the connection"};
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        // Reset or another failure: the link is lost. A connection that only receives
        // times out on nothing but its keepalive: the peer answered none of its probes.
        const int error = errno;
        LinkCause cause = LinkCause::Other;
        if (error == ETIMEDOUT || error == EHOSTUNREACH || error == ENETUNREACH)
            cause = LinkCause::Vanished;
        else if (error == ECONNRESET || error == EPIPE)
            cause = LinkCause::Reset;
        loss = {cause, SystemText(error)};
        return -1;
    }
}

SourceWait CTcpClient::WaitForBytes(plat::EventHandle stop, unsigned ms)
{
    return IsConnected() ? WaitForDescriptorOrStop(m_socket, stop, ms) : SourceWait::Unsupported;
}

void CTcpClient::ReleaseWait()
{
}

void CTcpClient::CloseSocket(Socket s)
{
    ::shutdown(s, SHUT_RDWR);
    ::close(s);
}
