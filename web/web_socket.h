#pragma once
// The few socket calls the web server makes itself, one file a platform
// (web_socket_posix.cpp, web_socket_win32.cpp): its listening socket, made here so that a
// failure keeps the system's reason, and the waits, reads and writes of its connections,
// each bounded.
//
// Threading contract: every function may be called from any thread; a socket belongs to
// the one thread that serves it, but ShutDown may be called on it from another to end
// that thread's wait.

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace websock {

using Socket = ::socket_t;

/// Why a listening socket could not be had, as far as the person setting the address can
/// do something about it.
enum class ListenProblem {
    None,
    InUse,  ///< another socket holds the address and port
    NotHere,  ///< the address is not one of this machine's
    Denied,  ///< the system does not let this program have the port
    Other,
};

/// A listening TCP socket on IPv4 `address`:`port` (host byte order), the address never
/// shared with another socket that listens. False with the problem and the system's
/// reason when there is none.
bool Listen(std::uint32_t address, std::uint16_t port, Socket& listening, ListenProblem& problem, std::string& reason);

/// Waits up to `ms` until `socket` can be read (or has ended) or, with `write`, written.
/// 1 ready, 0 the time ran out, -1 it failed.
int Wait(Socket socket, bool write, int ms);
/// One receive of what is waiting; 0 at the end, -1 on a failure.
long Receive(Socket socket, char* buffer, std::size_t size);
/// One send without waiting for more room than there is; -1 on a failure (a peer gone
/// never raises a signal).
long Send(Socket socket, const char* data, std::size_t size);
/// No more writing; the peer reads the end after what was sent.
void ShutDownWrite(Socket socket);
/// Ends both ways at once, so that a thread waiting on the socket wakes.
void ShutDown(Socket socket);
void Close(Socket socket);
/// The address and port at one end of a connection: the peer's, or with `local` our own.
void EndPoint(Socket socket, bool local, std::string& ip, int& port);

}  // namespace websock
