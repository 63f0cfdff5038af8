#pragma once
// One outgoing IPv4 TCP connection that only receives. Raises no exceptions.
//
// Threading contract: no lock of its own. Connect and Close run on one thread while
// no other thread is inside Receive.

#include "links/link_failure.h"
#include "links/source_wait.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class CTcpClient {
public:
    /// Receive timeout meaning "wait without limit".
    static constexpr unsigned kWaitForever = 0xFFFFFFFFu;
    /// Asked while a connect waits; true makes the connect give up at once.
    using GiveUp = std::function<bool()>;
    /// How often a waiting connect asks its GiveUp.
    static constexpr unsigned kGiveUpLookMs = 50;

    /// How a connection finds out that its peer has gone without closing it (a decoder
    /// that lost its power, a cable pulled at the far end): after `idleS` seconds
    /// without a packet from the peer the system asks it every `intervalS` seconds
    /// whether it is still there, and after `probes` questions without an answer the
    /// connection is lost (Receive returns -1, LinkCause::Vanished). Windows asks 10
    /// times whatever is set (SIO_KEEPALIVE_VALS has no count), so the default asks 10
    /// times everywhere: 5 + 10 x 2 = 25 s after the last packet, within the 30 s of
    /// silence a run allows its decoder by default.
    struct KeepAlive {
        unsigned idleS = 5;
        unsigned intervalS = 2;
        unsigned probes = 10;
    };

    CTcpClient() = default;
    /// Closes a connection still up, then pauses 50 ms.
    virtual ~CTcpClient();
    CTcpClient(const CTcpClient&) = delete;
    CTcpClient& operator=(const CTcpClient&) = delete;

    /// Connects to a dotted IPv4 address (no name lookup) and a port text read the way
    /// atoi reads it (tcp_rules.h). False when already connected (the connection stays
    /// up), for an address that reaches no decoder (0.0.0.0, 255.255.255.255: refused
    /// before any connect) and on every failure. Blocks until the connection is made
    /// or refused, or the connect bound (21 s) has passed, or `giveUp` (when given)
    /// answers true: it is asked every kGiveUpLookMs while the connect waits.
    bool Connect(const char* host, const char* port, int socketType = 1 /* stream */, const GiveUp& giveUp = nullptr);
    /// Why the last Connect returned false, for people: "address not set", "no answer
    /// within 21 s", "connect given up", or the system's text for the failure
    /// ("Connection refused").
    const std::string& LastFailure() const { return m_failure.strReason; }
    /// The same, with the kind of cause it stands for.
    const LinkFailure& LastFailureCause() const { return m_failure; }
    /// Why the last Receive that returned -1 found the link lost: the decoder closed
    /// the connection (PeerClosed), or the system's reason (Reset, Other).
    const LinkFailure& LastLoss() const { return m_loss; }
    bool IsConnected() const { return m_socket != kNoSocket; }
    /// >0 bytes received; 0 nothing within `timeoutMs` (or the wait failed, or
    /// buffer null / size 0); -1 the peer closed or reset the connection.
    int Receive(void* buffer, std::size_t size, unsigned timeoutMs);
    /// Waits up to `ms` (plat::kInfinite: no limit) until bytes are waiting or the
    /// connection has ended or failed (Ready: the next Receive tells which) or `stop`, a
    /// manual-reset event, is set. Linux: poll() on the socket beside the event's
    /// descriptor. Windows: the socket's own event (WSAEventSelect for FD_READ and
    /// FD_CLOSE, made at the first wait, which leaves the socket non-blocking) beside the
    /// stop event in one WaitForMultipleObjects. Unsupported while not connected and
    /// where the system refuses the wait. On the thread that receives.
    SourceWait WaitForBytes(plat::EventHandle stop, unsigned ms);
    /// Shuts the connection down both ways and closes it; nothing when not connected.
    void Close();
    /// The keepalive of the connections Connect makes from now on.
    void SetKeepAlive(const KeepAlive& keepAlive) { m_keepAlive = keepAlive; }
    /// The system's text for a socket error code (errno, or a Windows Sockets code),
    /// without a closing full stop.
    static std::string SystemText(int error);

private:
#ifdef _WIN32
    using Socket = std::uintptr_t;  ///< a Winsock SOCKET
    static constexpr Socket kNoSocket = ~Socket{0};  ///< INVALID_SOCKET
#else
    using Socket = int;  ///< a file descriptor
    static constexpr Socket kNoSocket = -1;
#endif
    Socket m_socket = kNoSocket;
#ifdef _WIN32
    /// The WSAEVENT the socket signals (WaitForBytes); null until the first wait.
    void* m_pReadEvent = nullptr;
#endif
    KeepAlive m_keepAlive;
    LinkFailure m_failure;
    LinkFailure m_loss;

    // The system calls, one file per platform (tcp_client_posix.cpp, tcp_client_win32.cpp).
    // When they are called and what is refused before them is decided once, in
    // tcp_client.cpp.

    /// A socket connected to `host`:`port` (both in host byte order) and blocking, or
    /// kNoSocket when the connect failed, was refused, had not finished by `deadline`
    /// or `giveUp` answered true.
    static Socket ConnectSocket(std::uint32_t host, std::uint16_t port, int socketType,
                                std::chrono::steady_clock::time_point deadline, const GiveUp& giveUp);
    /// Switches the keepalive of a connected stream socket on. A socket the system
    /// refuses it for still carries passings; only a peer that vanishes then goes
    /// unnoticed by the link (the run's silence watch still sees it).
    static void SetSocketKeepAlive(Socket s, const KeepAlive& keepAlive);
    /// How long the next wait for a connect under way may be, in milliseconds: up to
    /// `deadline`, in slices of kGiveUpLookMs when there is a `giveUp` to ask; -1 when
    /// the connect is to end now (the deadline passed, or `giveUp` said so).
    static long long NextConnectWaitMs(std::chrono::steady_clock::time_point deadline, const GiveUp& giveUp);
    /// Receive on a connected socket, `buffer` not null and `size` from 1 to INT_MAX;
    /// `loss` says why when it returns -1.
    static int ReceiveSocket(Socket s, void* buffer, std::size_t size, unsigned timeoutMs, LinkFailure& loss);
    /// Shuts `s` down both ways and closes it.
    static void CloseSocket(Socket s);
    /// Lets go of what WaitForBytes made for the connection, before its socket closes.
    void ReleaseWait();
    /// Why the last ConnectSocket on this thread failed: the system's text and its kind.
    static LinkFailure ConnectFailure();
};
