#pragma once
// What the TCP client accepts and how long it may wait, the same on every platform:
// each platform's client reads the decoder's address and port here and bounds its
// connect by TcpConnectBoundMs.

#include <cstdint>

/// How long a connect may take before it is given up: what a Windows stack takes
/// against an address that never answers (three tries, 3 + 6 + 12 s). Without a bound
/// of its own a Linux connect to such an address blocks for over two minutes.
constexpr unsigned kTcpConnectBoundMs = 21000;

/// The connect bound in force: kTcpConnectBoundMs unless a test has shortened it.
unsigned TcpConnectBoundMs();
/// For tests only: another connect bound in milliseconds; 0 restores the real one.
void SetTcpConnectBoundMs(unsigned ms);

/// Reads an IPv4 address: four decimal parts 0-255 joined by dots, nothing before or
/// after, no leading zeros; no name lookup and none of the loose forms ("127.1", octal
/// and hexadecimal parts) that read differently from stack to stack. `address` is in
/// host byte order.
bool ParseIpv4Address(const char* text, std::uint32_t& address);
/// Reads the decoder's address as ParseIpv4Address does; also false for the two
/// addresses that can reach no decoder: 0.0.0.0, the stored "not set" (which Linux
/// would take for this machine), and 255.255.255.255.
bool ParseDecoderAddress(const char* text, std::uint32_t& address);

/// Reads the port text the way atoi reads it (blanks, a sign, digits up to the first
/// other character; nothing gives 0) without atoi's undefined overflow, and keeps
/// the low 16 bits.
std::uint16_t ParseDecoderPort(const char* text);
