#pragma once
// The devices around the bridge for the benchmarks: a pseudo-terminal playing a
// serial device (the timing decoder or the transmitter), a loopback TCP listener
// playing a network decoder, a private ports folder that names them COM<n>, and the
// passings of a race with a fixed set of transponders.
//
// The devices themselves are device support's, shared with the tests.
//
// Threading contract: each object is used by one thread at a time, except that
// PtyDevice::Unread may be called from any thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/decode/protocols.h"
#include "device_lines.h"
#include "loopback_sockets.h"
#include "tools/decoder_sim/decoder_records.h"

namespace benchrig {

using Clock = std::chrono::steady_clock;

/// Microseconds between two instants.
double Micros(Clock::time_point from, Clock::time_point to);

/// A private folder of COM<n> links, removed again with the object.
class PortsFolder : public test_support::PortsFolder {
public:
    PortsFolder() : test_support::PortsFolder("vavi-bench") {}
};

/// The far end of a serial line. The bridge opens the slave side by its COM link;
/// the device reads and writes the master. The pair keeps a slave descriptor so the
/// line stays up between opens and its unread input can be counted.
class PtyDevice : public test_support::PtyPair {
public:
    /// Waits until at least `bytes` are readable on the bridge's side (a pty hands
    /// written bytes on to the reading side a moment later, and that side holds
    /// 4095 bytes at most). False on timeout.
    bool WaitReadable(int bytes, int timeoutMs) const;
};

/// A network decoder on 127.0.0.1, on a port the system chose.
class TcpDevice {
public:
    TcpDevice() = default;
    ~TcpDevice();
    TcpDevice(const TcpDevice&) = delete;
    TcpDevice& operator=(const TcpDevice&) = delete;

    int Port() const { return m_listener.Port(); }
    /// Takes the connection the bridge made. False on timeout.
    bool Accept(int timeoutMs);
    /// Writes every byte.
    void Send(const std::string& bytes);
    /// Drops the current connection, ready for the next Accept.
    void Disconnect();

private:
    test_support::LoopbackListener m_listener{true, 4};
    test_support::Socket m_connection = test_support::kNoSocket;
};

/// Passing `k` of a race where `transponders` transponders pass in turn, 10 ms apart,
/// numbered from 1001. Each transponder's lap is then `transponders` × 10 ms.
DecoderPassing RacePassing(uint64_t k, int transponders);

/// The bridge's protocol for the simulator's records.
ProtocolType BridgeProtocol(DecoderProtocol protocol);

/// The passing time in seconds exactly as each decoder reads it from its record.
double DecodedSeconds(DecoderProtocol protocol, const DecoderPassing& passing);

}  // namespace benchrig
