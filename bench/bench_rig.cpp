#include "bench/bench_rig.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "platform/c_number.h"

namespace benchrig {

double Micros(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}

ProtocolType BridgeProtocol(DecoderProtocol protocol)
{
    switch (protocol) {
    case DecoderProtocol::Tranx2: return ProtocolType::Tranx2;
    case DecoderProtocol::Tranx25: return ProtocolType::Tranx25;
    case DecoderProtocol::P3: return ProtocolType::Tranx3;
    case DecoderProtocol::RMonitor: return ProtocolType::RMonitor;
    }
    return ProtocolType::Tranx2;
}

// ---- pseudo-terminal ----------------------------------------------------------------

bool PtyDevice::WaitReadable(int bytes, int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Unread() < bytes) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// ---- loopback TCP -------------------------------------------------------------------

TcpDevice::~TcpDevice()
{
    Disconnect();
}

bool TcpDevice::Accept(int timeoutMs)
{
    Disconnect();
    m_connection = m_listener.Accept(timeoutMs);
    if (m_connection == test_support::kNoSocket)
        return false;
    // A record must leave when it is written, not when the next one joins it.
    const int on = 1;
    ::setsockopt(static_cast<int>(m_connection), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

void TcpDevice::Send(const std::string& bytes)
{
    if (!test_support::SendAll(m_connection, bytes))
        throw std::runtime_error("send failed");
}

void TcpDevice::Disconnect()
{
    test_support::CloseSocket(m_connection);
    m_connection = test_support::kNoSocket;
}

// ---- the race -----------------------------------------------------------------------

DecoderPassing RacePassing(uint64_t k, int transponders)
{
    DecoderPassing passing;
    passing.sequence = static_cast<uint32_t>(k);
    passing.transponder = 1001u + static_cast<uint32_t>(k % static_cast<uint64_t>(transponders));
    passing.timeMs = static_cast<uint32_t>(10u * k + 1000u);
    passing.hits = 20;
    passing.strength = 100;
    return passing;
}

double DecodedSeconds(DecoderProtocol protocol, const DecoderPassing& passing)
{
    if (protocol == DecoderProtocol::Tranx2)
        return static_cast<double>(passing.timeMs) * 0.001;
    char text[32];
    std::snprintf(text, sizeof text, "%u.%03u", passing.timeMs / 1000u, passing.timeMs % 1000u);
    return plat::CLocaleAtof(text);
}

}  // namespace benchrig
