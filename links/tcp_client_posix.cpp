#include "links/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Read the way atoi reads (blanks, a sign, digits up to the first other character,
// nothing gives 0) without atoi's undefined overflow; the port keeps the low 16 bits.
std::uint16_t ParsePort(const char* text)
{
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<std::uint16_t>(static_cast<unsigned long>(value) & 0xFFFFu);
}

// A blocking connect that a signal interrupts goes on in the background; its outcome
// is read once the socket turns writable.
bool FinishInterruptedConnect(int fd)
{
    struct pollfd p = {fd, POLLOUT, 0};
    int n;
    do
        n = ::poll(&p, 1, -1);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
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

    // Dotted IPv4 only: a name would need a lookup that could hold the caller for
    // long, and shorthand forms ("127.1", octal parts) read differently elsewhere.
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(ParsePort(port));
    if (::inet_pton(AF_INET, host, &address.sin_addr) != 1)
        return false;

    const int fd = ::socket(AF_INET, socketType | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;

    bool connected = ::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address)) == 0;
    if (!connected && errno == EINTR)
        connected = FinishInterruptedConnect(fd);
    if (!connected) {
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
