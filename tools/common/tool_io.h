#pragma once
// POSIX pieces shared by the decoder simulator and the transmitter monitor: a
// pseudo-terminal published under a COM number, a signal pipe for a clean exit,
// bounded writes and text helpers for the printed lines.

#include <cstdint>
#include <string>

/// Bytes as two-digit upper-case hex separated by spaces, e.g. "02 30 03".
std::string HexBytes(const std::string& bytes);
/// Bytes with control characters spelled out, e.g. "<SOH>@<TAB>12<CR><LF>".
std::string ReadableBytes(const std::string& bytes);
/// Milliseconds on the monotonic clock.
int64_t MonotonicMs();
/// Creates `path` and any missing parents; false with `error` set when it cannot.
bool MakeDirectories(const std::string& path, std::string& error);
/// Writes all of `bytes` to a non-blocking descriptor, waiting at most `timeoutMs`
/// for room. False (errno set, ETIMEDOUT for a reader that does not read) otherwise;
/// part of the bytes may have gone out then.
bool WriteAll(int fd, const std::string& bytes, int timeoutMs);

/// Turns SIGINT, SIGTERM and SIGHUP into a readable pipe that poll() can wait on,
/// and ignores SIGPIPE so that a vanished peer shows up as a write error.
/// One instance per process.
class CSignalPipe {
public:
    CSignalPipe();
    ~CSignalPipe();
    CSignalPipe(const CSignalPipe&) = delete;
    CSignalPipe& operator=(const CSignalPipe&) = delete;

    /// Descriptor to poll for POLLIN.
    int Fd() const { return m_fds[0]; }
    /// True once a stop signal has arrived (drains the pipe).
    bool Raised();

private:
    int m_fds[2] = {-1, -1};
    bool m_raised = false;
};

/// A pseudo-terminal whose slave side is published as the link <portsDir>/COM<n>,
/// the name under which the bridge opens port n. The master side stays with us for
/// the whole run, so the bridge may close and reopen the port as often as it likes.
class CPtyLink {
public:
    CPtyLink() = default;
    ~CPtyLink();
    CPtyLink(const CPtyLink&) = delete;
    CPtyLink& operator=(const CPtyLink&) = delete;

    /// Creates the pty in raw mode at `baud` 8N1 and the link. A stale link left by a
    /// killed run is replaced; any other file of that name is refused.
    bool Open(int comPort, const std::string& portsDir, unsigned baud, std::string& error);
    /// Swaps in a fresh pty under the same link, for a port its last user left
    /// unusable. The link never disappears meanwhile.
    bool Renew(std::string& error);
    /// Removes the link (only while it still names our pty) and closes the master.
    void Close();

    /// Non-blocking master descriptor; -1 when closed.
    int MasterFd() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }
    const std::string& LinkPath() const { return m_linkPath; }

    /// True while some process holds the slave side (the port) open.
    bool PeerPresent() const;
    /// Call when the port's user has gone. Drops bytes written towards the port but
    /// never read, so the next user gets no stale records. A user that died holding
    /// the port exclusive leaves it closed to everyone but root; then a fresh pty
    /// takes its place under the same link. Returns a line for people when that
    /// happened, else empty.
    std::string AfterUserLeft();
    /// Waits at most `timeoutMs` until the port's reader has taken every byte written.
    void WaitUntilRead(int timeoutMs);

private:
    int m_master = -1;
    int m_comPort = 0;
    unsigned m_baud = 9600;
    std::string m_portsDir;
    std::string m_slavePath;
    std::string m_linkPath;
};
