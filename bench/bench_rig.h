#pragma once
// The devices around the bridge for the benchmarks: a pseudo-terminal playing a
// serial device (the timing decoder or the transmitter), a loopback TCP listener
// playing a network decoder, a private ports folder that names them COM<n>, and the
// passings of a race with a fixed set of transponders.
//
// Threading contract: each object is used by one thread at a time, except that
// PtyDevice::Unread may be called from any thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/decoder_sim/decoder_records.h"

namespace benchrig {

using Clock = std::chrono::steady_clock;

/// Microseconds between two instants.
double Micros(Clock::time_point from, Clock::time_point to);

/// A private folder of COM<n> links, removed again with the object.
class PortsFolder {
public:
    PortsFolder();
    ~PortsFolder();
    PortsFolder(const PortsFolder&) = delete;
    PortsFolder& operator=(const PortsFolder&) = delete;

    const std::string& Path() const { return m_path; }
    /// Makes COM<port> name `target`.
    void Link(int port, const std::string& target);

private:
    std::string m_path;
    std::vector<std::string> m_links;
};

/// The far end of a serial line. The bridge opens the slave side by its COM link;
/// the device reads and writes the master. A slave descriptor is kept so the line
/// stays up between opens and its unread input can be counted.
class PtyDevice {
public:
    PtyDevice();
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    const std::string& SlaveName() const { return m_slaveName; }
    int MasterFd() const { return m_master; }
    /// Writes every byte, waiting for room when the line is full.
    void Send(const std::string& bytes);
    /// The same, but gives up when the line has had no room for `timeoutMs`; the
    /// number of bytes written.
    std::size_t TrySend(const std::string& bytes, int timeoutMs);
    /// Bytes the device sent that the bridge has not read yet.
    int Unread() const;
    /// Waits until at least `bytes` are readable on the bridge's side (a pty hands
    /// written bytes on to the reading side a moment later, and that side holds
    /// 4095 bytes at most). False on timeout.
    bool WaitReadable(int bytes, int timeoutMs) const;

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slaveName;
};

/// A network decoder on 127.0.0.1, on a port the system chose.
class TcpDevice {
public:
    TcpDevice();
    ~TcpDevice();
    TcpDevice(const TcpDevice&) = delete;
    TcpDevice& operator=(const TcpDevice&) = delete;

    int Port() const { return m_port; }
    /// Takes the connection the bridge made. False on timeout.
    bool Accept(int timeoutMs);
    /// Writes every byte.
    void Send(const std::string& bytes);
    /// Drops the current connection, ready for the next Accept.
    void Disconnect();

private:
    int m_listener = -1;
    int m_connection = -1;
    int m_port = 0;
};

/// Passing `k` of a race where `transponders` transponders pass in turn, 10 ms apart,
/// numbered from 1001. Each transponder's lap is then `transponders` × 10 ms.
DecoderPassing RacePassing(uint64_t k, int transponders);

/// The passing time in seconds exactly as each decoder reads it from its record.
double DecodedSeconds(DecoderProtocol protocol, const DecoderPassing& passing);

}  // namespace benchrig
