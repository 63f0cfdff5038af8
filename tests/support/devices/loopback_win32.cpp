#include "loopback_sockets.h"

#include <winsock2.h>

#include <mutex>
#include <stdexcept>

namespace test_support {

namespace {

SOCKET AsSocket(Socket s)
{
    return static_cast<SOCKET>(s);
}

}  // namespace

void StartSockets()
{
    // Kept started for the life of the test program.
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
            throw std::runtime_error("WSAStartup failed");
    });
}

bool Readable(Socket s, int timeoutMs)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(AsSocket(s), &readable);
    timeval wait;
    wait.tv_sec = timeoutMs / 1000;
    wait.tv_usec = (timeoutMs % 1000) * 1000;
    return ::select(0, &readable, nullptr, nullptr, &wait) > 0;
}

int SendSome(Socket s, const void* bytes, std::size_t size)
{
    const int n = ::send(AsSocket(s), static_cast<const char*>(bytes), static_cast<int>(size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int ReceiveSome(Socket s, void* buffer, std::size_t size)
{
    const int n = ::recv(AsSocket(s), static_cast<char*>(buffer), static_cast<int>(size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int Writable(Socket s, int timeoutMs)
{
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(AsSocket(s), &writable);
    FD_SET(AsSocket(s), &failed);
    timeval wait;
    wait.tv_sec = timeoutMs / 1000;
    wait.tv_usec = (timeoutMs % 1000) * 1000;
    const int n = ::select(0, nullptr, &writable, &failed, &wait);
    if (n < 0 || FD_ISSET(AsSocket(s), &failed))
        return -1;
    return n > 0 ? 1 : 0;
}

int SendSomeNow(Socket s, const void* bytes, std::size_t size)
{
    u_long nonBlocking = 1;
    ::ioctlsocket(AsSocket(s), FIONBIO, &nonBlocking);
    const int n = ::send(AsSocket(s), static_cast<const char*>(bytes), static_cast<int>(size), 0);
    const int error = n == SOCKET_ERROR ? ::WSAGetLastError() : 0;
    nonBlocking = 0;
    ::ioctlsocket(AsSocket(s), FIONBIO, &nonBlocking);
    if (n != SOCKET_ERROR)
        return n;
    return error == WSAEWOULDBLOCK ? 0 : -1;
}

void ResetOnClose(Socket s)
{
    linger abort;
    abort.l_onoff = 1;
    abort.l_linger = 0;
    ::setsockopt(AsSocket(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof(abort));
}

void CloseSocket(Socket s)
{
    if (s != kNoSocket)
        ::closesocket(AsSocket(s));
}

Socket ConnectLoopback(std::uint16_t port, bool wait)
{
    StartSockets();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    u_long nonBlocking = wait ? 0 : 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && wait) {
        ::closesocket(s);
        return kNoSocket;
    }
    return static_cast<Socket>(s);
}

LoopbackListener::LoopbackListener(bool listening, int backlog, std::uint16_t port)
{
    StartSockets();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        throw std::runtime_error("loopback listener: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    address.sin_port = ::htons(port);
    int length = sizeof(address);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || (listening && ::listen(s, backlog) != 0)
        || ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(s);
        throw std::runtime_error("loopback listener: bind or listen refused");
    }
    m_port = ::ntohs(address.sin_port);
    m_socket = static_cast<Socket>(s);
}

LoopbackListener::~LoopbackListener()
{
    CloseSocket(m_socket);
}

Socket LoopbackListener::Accept(int timeoutMs) const
{
    if (!Readable(m_socket, timeoutMs))
        return kNoSocket;
    const SOCKET s = ::accept(AsSocket(m_socket), nullptr, nullptr);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

}  // namespace test_support
