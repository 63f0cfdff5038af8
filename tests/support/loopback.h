#pragma once
// Loopback TCP for tests and benchmarks, the same on Linux and Windows: a listener on a
// port the system picks, the far end of a connection played on a thread of its own,
// and the few socket calls such a far end needs (send everything, see the end of the
// stream, close in order or with a reset).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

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

/// A bound loopback socket on a port the system picks; listening unless told not to.
class LoopbackListener {
public:
    explicit LoopbackListener(bool listening = true, int backlog = 8);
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

/// The far end of one connection: accepts it on a thread of its own, runs `script`
/// on it and closes it. Joined by the destructor.
class LoopbackPeer {
public:
    LoopbackPeer(const LoopbackListener& listener, std::function<void(Socket)> script, int acceptWaitMs = 10000);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

private:
    std::thread m_thread;
};

} // namespace test_support
