#include "web/web_socket.h"

#include "links/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace websock {

namespace {

constexpr int kBacklog = 16;

ListenProblem ProblemOf(int error)
{
    switch (error) {
    case EADDRINUSE: return ListenProblem::InUse;
    case EADDRNOTAVAIL: return ListenProblem::NotHere;
    case EACCES:
    case EPERM: return ListenProblem::Denied;
    default: return ListenProblem::Other;
    }
}

}  // namespace

bool Listen(std::uint32_t address, std::uint16_t port, Socket& listening, ListenProblem& problem, std::string& reason)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        problem = ProblemOf(errno);
        reason = CTcpClient::SystemText(errno);
        return false;
    }
    // SO_REUSEADDR lets a restarted bridge take its port back while the last run's
    // connections wait out their time; never SO_REUSEPORT, which would let a second
    // program listen on the same port beside this one.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(address);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, kBacklog) != 0) {
        const int error = errno;
        ::close(fd);
        problem = ProblemOf(error);
        reason = CTcpClient::SystemText(error);
        return false;
    }
    problem = ListenProblem::None;
    listening = fd;
    return true;
}

int Wait(Socket socket, bool write, int ms)
{
    pollfd entry{socket, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    for (;;) {
        const int n = ::poll(&entry, 1, ms < 0 ? 0 : ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n;
        // A hang-up or an error is ready too: the read or write after says which.
        return 1;
    }
}

long Receive(Socket socket, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

long Send(Socket socket, const char* data, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

void ShutDownWrite(Socket socket)
{
    ::shutdown(socket, SHUT_WR);
}

void ShutDown(Socket socket)
{
    ::shutdown(socket, SHUT_RDWR);
}

void Close(Socket socket)
{
    ::close(socket);
}

}  // namespace websock
