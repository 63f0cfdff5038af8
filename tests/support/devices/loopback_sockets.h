#pragma once
// Loopback TCP for tests and benchmarks, the same on Linux and Windows: a listener on a
// port the system picks and the few socket calls the far end of a connection needs
// (send everything, see the end of the stream, close in order or with a reset).
// Failures to set up throw std::runtime_error: benchmarks use this without GoogleTest.

#include <cstddef>
#include <cstdint>
#include <string>

namespace test_support {

/// A socket: a descriptor on Linux, a SOCKET on Windows.
using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

/// Starts the system's sockets once for the process (Windows needs it; the bridge's
/// own start-up is its application's). Called by every class here.
void StartSockets();

/// True when `s` has something to read (or the end of its stream) within the wait.
bool Readable(Socket s, int timeoutMs);
/// One send (no SIGPIPE): the count taken, -1 on failure.
int SendSome(Socket s, const void* bytes, std::size_t size);
/// 1 when `s` can take more bytes within the wait, 0 when not, -1 when the connection
/// failed or was closed.
int Writable(Socket s, int timeoutMs);
/// One send that never waits: the count taken (0 when there is no room), -1 on failure.
int SendSomeNow(Socket s, const void* bytes, std::size_t size);
/// Sends all of `bytes` (no SIGPIPE); false when the connection failed first.
bool SendAll(Socket s, const std::string& bytes);
/// One receive: the count, 0 at the end of the stream, -1 on failure.
int ReceiveSome(Socket s, void* buffer, std::size_t size);
/// True when the stream ends (the other side closed) within the wait.
bool SeesEndOfStream(Socket s, int timeoutMs);
/// Makes the close of `s` a reset instead of an orderly end.
void ResetOnClose(Socket s);
void CloseSocket(Socket s);
/// A connection to 127.0.0.1:`port`; kNoSocket when refused. Without `wait` the
/// connect is only started, and the socket is handed back whatever comes of it.
Socket ConnectLoopback(std::uint16_t port, bool wait = true);

/// A bound loopback socket on a port the system picks, or on `port` (a peer that is
/// started again where it was); listening unless told not to. Throws
/// std::runtime_error when the system refuses any step.
class LoopbackListener {
public:
    explicit LoopbackListener(bool listening = true, int backlog = 8, std::uint16_t port = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t Port() const { return m_port; }
    std::string PortText() const { return std::to_string(m_port); }
    Socket Native() const { return m_socket; }
    /// The next connection, or kNoSocket when none comes within the wait.
    Socket Accept(int timeoutMs) const;

private:
    Socket m_socket = kNoSocket;
    std::uint16_t m_port = 0;
};

}  // namespace test_support
