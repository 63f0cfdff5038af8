#include "links/tcp_client.h"

#include "links/tcp_rules.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Waits, within the connect bound, for a connect under way to finish, and reads
// its outcome. Signals only shorten one wait; the deadline stays.
bool FinishConnect(int fd, Clock::time_point deadline)
{
    struct pollfd p = {fd, POLLOUT, 0};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        const int n = ::poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
        if (n > 0)
            break;
        if (n == 0 || errno != EINTR)
            return false;
    }
    int error = 0;
    socklen_t length = sizeof(error);
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

} // namespace

CTcpClient::~CTcpClient()
{
    if (IsConnected()) {
        Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool CTcpClient::Connect(const char* host, const char* port, int socketType)
{
    if (IsConnected())
        return false;
    if (host == nullptr || port == nullptr)
        return false;

    // Refused before any socket exists: names, loose forms and the addresses that
    // reach no decoder (tcp_rules.h).
    std::uint32_t hostAddress = 0;
    if (!ParseDecoderAddress(host, hostAddress))
        return false;
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(ParseDecoderPort(port));
    address.sin_addr.s_addr = htonl(hostAddress);

    // The caller still waits for the outcome, but never longer than the bound: the
    // socket connects without blocking and the wait for it is ours.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(TcpConnectBoundMs());
    const int fd = ::socket(AF_INET, socketType | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;

    bool connected = ::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address)) == 0;
    if (!connected && (errno == EINPROGRESS || errno == EINTR))
        connected = FinishConnect(fd, deadline);
    // Receive waits with poll, so the socket goes back to blocking as it always was.
    const int flags = connected ? ::fcntl(fd, F_GETFL) : -1;
    if (!connected || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    m_socket = fd;
    return true;
}

int CTcpClient::Receive(void* buffer, std::size_t size, unsigned timeoutMs)
{
    if (buffer == nullptr || size == 0 || !IsConnected())
        return 0;
    if (size > static_cast<std::size_t>(INT_MAX))
        size = static_cast<std::size_t>(INT_MAX);

    // poll rather than select: a descriptor number past FD_SETSIZE must work too.
    const bool forever = timeoutMs == kWaitForever;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    struct pollfd p = {m_socket, POLLIN, 0};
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
        const ssize_t n = ::recv(m_socket, buffer, size, 0);
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return -1; // the peer closed the connection
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1; // reset or another failure: the link is lost
    }
}

void CTcpClient::Close()
{
    if (!IsConnected())
        return;
    ::shutdown(m_socket, SHUT_RDWR);
    ::close(m_socket);
    m_socket = -1;
}
