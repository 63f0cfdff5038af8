#include "links/tcp_client.h"

#include "links/tcp_rules.h"

#include <winsock2.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

SOCKET AsSocket(std::uintptr_t value)
{
    return static_cast<SOCKET>(value);
}

bool SetBlocking(SOCKET s, bool blocking)
{
    u_long nonBlocking = blocking ? 0 : 1;
    return ::ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}

// Waits, within the connect bound, for a connect under way to finish, and reads its
// outcome: Windows reports a refused connect in the exception set, a made one in the
// write set.
bool FinishConnect(SOCKET s, Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return false;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval wait;
    wait.tv_sec = static_cast<long>(left / 1000000);
    wait.tv_usec = static_cast<long>(left % 1000000);
    if (::select(0, nullptr, &writable, &failed, &wait) <= 0)
        return false;
    if (FD_ISSET(s, &failed) || !FD_ISSET(s, &writable))
        return false;
    int error = 0;
    int length = sizeof(error);
    return ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0;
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
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(ParseDecoderPort(port));
    address.sin_addr.s_addr = ::htonl(hostAddress);

    // The caller still waits for the outcome, but never longer than the bound: the
    // socket connects without blocking and the wait for it is ours.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(TcpConnectBoundMs());
    const SOCKET s = ::socket(AF_INET, socketType, 0);
    if (s == INVALID_SOCKET)
        return false;
    // The bridge starts no programs, but a socket handed on to one would keep the
    // decoder's connection up after the bridge closed it.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);

    bool connected = false;
    if (SetBlocking(s, false)) {
        connected = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        if (!connected && ::WSAGetLastError() == WSAEWOULDBLOCK)
            connected = FinishConnect(s, deadline);
    }
    // Receive waits with select, so the socket goes back to blocking as it always was.
    if (!connected || !SetBlocking(s, true)) {
        ::closesocket(s);
        return false;
    }
    m_socket = static_cast<std::uintptr_t>(s);
    return true;
}

int CTcpClient::Receive(void* buffer, std::size_t size, unsigned timeoutMs)
{
    if (buffer == nullptr || size == 0 || !IsConnected())
        return 0;
    if (size > static_cast<std::size_t>(INT_MAX))
        size = static_cast<std::size_t>(INT_MAX);
    const SOCKET s = AsSocket(m_socket);

    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval wait;
    wait.tv_sec = static_cast<long>(timeoutMs / 1000);
    wait.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
    // The first argument is ignored by Windows.
    if (::select(0, &readable, nullptr, nullptr, timeoutMs == kWaitForever ? nullptr : &wait) <= 0)
        return 0;

    const int n = ::recv(s, static_cast<char*>(buffer), static_cast<int>(size), 0);
    if (n > 0)
        return n;
    if (n == 0)
        return -1; // the peer closed the connection
    if (::WSAGetLastError() == WSAEWOULDBLOCK)
        return 0;
    return -1; // reset or another failure: the link is lost
}

void CTcpClient::Close()
{
    if (!IsConnected())
        return;
    const SOCKET s = AsSocket(m_socket);
    ::shutdown(s, SD_BOTH);
    ::closesocket(s);
    m_socket = kNoSocket;
}
