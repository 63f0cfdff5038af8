#include "loopback.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <mutex>

namespace test_support {

namespace {

SOCKET AsSocket(Socket s)
{
    return static_cast<SOCKET>(s);
}

} // namespace

void StartSockets()
{
    // Kept started for the life of the test program.
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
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
    sockaddr_in address {};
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

LoopbackListener::LoopbackListener(bool listening, int backlog)
{
    StartSockets();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(s, INVALID_SOCKET);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    if (listening) {
        EXPECT_EQ(::listen(s, backlog), 0);
    }
    int length = sizeof(address);
    EXPECT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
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

} // namespace test_support
