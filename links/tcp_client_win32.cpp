#include "links/tcp_client.h"

#include "links/source_wait.h"

#include <winsock2.h>

#include <mstcpip.h>

#include <chrono>
#include <cstdint>
#include <string>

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

// Reads the outcome of a connect that select reported finished: Windows reports a
// refused connect in the exception set, a made one in the write set.
bool ConnectOutcome(SOCKET s, const fd_set& writable, const fd_set& failed)
{
    int error = 0;
    int length = sizeof(error);
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return false;
    // The connect's own outcome is the reason the caller gives.
    ::WSASetLastError(error);
    // A reset that comes after the handshake (the peer accepted, then aborted) is a link
    // made and lost, as a blocking connect would have seen it: the connect succeeds and
    // the first read reports the loss. A reset answering the handshake itself reads as
    // WSAECONNREFUSED and still fails the connect.
    if (error == WSAECONNRESET)
        return true;
    return error == 0 && FD_ISSET(s, &writable) && !FD_ISSET(s, &failed);
}

}  // namespace

CTcpClient::Socket CTcpClient::ConnectSocket(std::uint32_t host, std::uint16_t port, int socketType,
                                             Clock::time_point deadline, const GiveUp& giveUp)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(host);

    const SOCKET s = ::socket(AF_INET, socketType, 0);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    // The bridge starts no programs, but a socket handed on to one would keep the
    // decoder's connection up after the bridge closed it.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);

    bool connected = false;
    if (SetBlocking(s, false)) {
        connected = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        // Waits within the bound for the connect under way to finish.
        bool underWay = !connected && ::WSAGetLastError() == WSAEWOULDBLOCK;
        for (long long wait; underWay && (wait = NextConnectWaitMs(deadline, giveUp)) >= 0;) {
            fd_set writable;
            fd_set failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval slice;
            slice.tv_sec = static_cast<long>(wait / 1000);
            slice.tv_usec = static_cast<long>(wait % 1000 * 1000);
            const int n = ::select(0, nullptr, &writable, &failed, &slice);
            if (n != 0) {
                connected = n > 0 && ConnectOutcome(s, writable, failed);
                underWay = false;
            }
        }
    }
    // Receive waits with select, so the socket goes back to blocking as it always was.
    if (!connected || !SetBlocking(s, true)) {
        const int error = ::WSAGetLastError();
        ::closesocket(s);
        ::WSASetLastError(error);
        return kNoSocket;
    }
    return static_cast<Socket>(s);
}

void CTcpClient::SetSocketKeepAlive(Socket s, const KeepAlive& keepAlive)
{
    // Times in milliseconds; the number of probes is the system's own, 10 since Windows
    // Vista, which is why the default asks for 10 on every system.
    tcp_keepalive settings{};
    settings.onoff = 1;
    settings.keepalivetime = static_cast<ULONG>(keepAlive.idleS) * 1000;
    settings.keepaliveinterval = static_cast<ULONG>(keepAlive.intervalS) * 1000;
    DWORD returned = 0;
    ::WSAIoctl(AsSocket(s), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr, nullptr);
}

std::string CTcpClient::SystemText(int error)
{
    char* text = nullptr;
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
    if (text != nullptr)
        ::LocalFree(text);
    while (!result.empty()
           && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ' || result.back() == '.'))
        result.pop_back();
    return result;
}

LinkFailure CTcpClient::ConnectFailure()
{
    const int error = ::WSAGetLastError();
    LinkCause cause = LinkCause::Other;
    if (error == WSAECONNREFUSED)
        cause = LinkCause::Refused;
    else if (error == WSAETIMEDOUT)
        cause = LinkCause::NoAnswer;
    return {cause, SystemText(error)};
}

int CTcpClient::ReceiveSocket(Socket s, void* buffer, std::size_t size, unsigned timeoutMs, LinkFailure& loss)
{
    const SOCKET native = AsSocket(s);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(native, &readable);
    timeval wait;
    wait.tv_sec = static_cast<long>(timeoutMs / 1000);
    wait.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
    // The first argument is ignored by Windows.
    if (::select(0, &readable, nullptr, nullptr, timeoutMs == kWaitForever ? nullptr : &wait) <= 0)
        return 0;

    const int n = ::recv(native, static_cast<char*>(buffer), static_cast<int>(size), 0);
    if (n > 0)
        return n;
    if (n == 0) {
        loss = {LinkCause::PeerClosed, "the decoder closed the connection"};
        return -1;
    }
    const int error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK)
        return 0;
    // Reset or another failure: the link is lost. A connection that only receives
    // times out on nothing but its keepalive: the peer answered none of its probes
    // (Windows says WSAENETRESET to a call under way then, and WSAENOTCONN to every call
    // after it).
    LinkCause cause = LinkCause::Other;
    if (error == WSAETIMEDOUT || error == WSAENETRESET || error == WSAENOTCONN || error == WSAEHOSTUNREACH
        || error == WSAENETUNREACH)
        cause = LinkCause::Vanished;
    else if (error == WSAECONNRESET || error == WSAECONNABORTED)
        cause = LinkCause::Reset;
    loss = {cause, SystemText(error)};
    return -1;
}

SourceWait CTcpClient::WaitForBytes(plat::EventHandle stop, unsigned ms)
{
    if (!IsConnected())
        return SourceWait::Unsupported;
    const SOCKET native = AsSocket(m_socket);
    if (m_pReadEvent == nullptr) {
        // Bytes already waiting when the selection is made count as an FD_READ at once,
        // so none that came before the first wait is missed.
        const WSAEVENT event = ::WSACreateEvent();
        if (event == WSA_INVALID_EVENT)
            return SourceWait::Unsupported;
        if (::WSAEventSelect(native, event, FD_READ | FD_CLOSE) != 0) {
            ::WSACloseEvent(event);
            return SourceWait::Unsupported;
        }
        m_pReadEvent = event;
    }
    const SourceWait result = WaitForHandleOrStop(m_pReadEvent, stop, ms);
    if (result == SourceWait::Ready) {
        // Resets the event. FD_READ comes again after each recv that leaves bytes
        // waiting, and for bytes that come after it, so the next wait misses none.
        WSANETWORKEVENTS events{};
        ::WSAEnumNetworkEvents(native, static_cast<WSAEVENT>(m_pReadEvent), &events);
    }
    return result;
}

void CTcpClient::ReleaseWait()
{
    if (m_pReadEvent == nullptr)
        return;
    ::WSAEventSelect(AsSocket(m_socket), nullptr, 0);
    ::WSACloseEvent(static_cast<WSAEVENT>(m_pReadEvent));
    m_pReadEvent = nullptr;
}

void CTcpClient::CloseSocket(Socket s)
{
    const SOCKET native = AsSocket(s);
    ::shutdown(native, SD_BOTH);
    ::closesocket(native);
}
