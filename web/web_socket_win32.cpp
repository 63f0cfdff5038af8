#include "web/web_socket.h"

#include "links/tcp_client.h"

#include <ws2tcpip.h>

namespace websock {

namespace {

constexpr int kBacklog = 16;

ListenProblem ProblemOf(int error)
{
    switch (error) {
    case WSAEADDRINUSE: return ListenProblem::InUse;
    case WSAEADDRNOTAVAIL: return ListenProblem::NotHere;
    // Another program holds the port exclusively (SO_EXCLUSIVEADDRUSE), or a firewall
    // or policy refuses it.
    case WSAEACCES: return ListenProblem::Denied;
    default: return ListenProblem::Other;
    }
}

bool Fail(ListenProblem& problem, std::string& reason)
{
    const int error = ::WSAGetLastError();
    problem = ProblemOf(error);
    reason = CTcpClient::SystemText(error);
    return false;
}

}  // namespace

bool Listen(std::uint32_t address, std::uint16_t port, Socket& listening, ListenProblem& problem, std::string& reason)
{
    // Not handed to a program the bridge starts (none, but the rule of its sockets).
    SOCKET s =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET)
            return Fail(problem, reason);
        ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
    // The address is this program's alone: without it, another program that sets
    // SO_REUSEADDR could bind the same port and take connections meant for the bridge.
    const BOOL yes = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(address);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || ::listen(s, kBacklog) != 0) {
        const bool failed = Fail(problem, reason);
        ::closesocket(s);
        return failed;
    }
    problem = ListenProblem::None;
    listening = s;
    return true;
}

int Wait(Socket socket, bool write, int ms)
{
    // One socket: a Windows socket set holds handles, so any handle value fits.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(socket, &failed);
    timeval wait{};
    wait.tv_sec = ms < 0 ? 0 : ms / 1000;
    wait.tv_usec = ms < 0 ? 0 : (ms % 1000) * 1000;
    const int n = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &failed, &wait);
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
}

long Receive(Socket socket, char* buffer, std::size_t size)
{
    const int n = ::recv(socket, buffer, static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

long Send(Socket socket, const char* data, std::size_t size)
{
    // Called once Wait said there is room: a blocking send then takes what fits of a
    // small piece at once, and the socket's send time-out bounds the rest.
    const int n = ::send(socket, data, static_cast<int>(size > 0x10000 ? 0x10000 : size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

void ShutDownWrite(Socket socket)
{
    ::shutdown(socket, SD_SEND);
}

void ShutDown(Socket socket)
{
    ::shutdown(socket, SD_BOTH);
}

void Close(Socket socket)
{
    ::closesocket(socket);
}

}  // namespace websock
