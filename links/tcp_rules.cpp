#include "links/tcp_rules.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<unsigned> g_connectBoundMs{0};

constexpr std::uint32_t kAddressNotSet = 0x00000000u;  // 0.0.0.0
constexpr std::uint32_t kAddressBroadcast = 0xFFFFFFFFu;  // 255.255.255.255

}  // namespace

unsigned TcpConnectBoundMs()
{
    const unsigned ms = g_connectBoundMs.load();
    return ms != 0 ? ms : kTcpConnectBoundMs;
}

void SetTcpConnectBoundMs(unsigned ms)
{
    g_connectBoundMs.store(ms);
}

bool ParseIpv4Address(const char* text, std::uint32_t& address)
{
    if (text == nullptr)
        return false;
    std::uint32_t value = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != '.')
            return false;
        if (*p < '0' || *p > '9')
            return false;
        // "0" is a part; "01" would be octal to some readers and decimal to others.
        if (*p == '0' && p[1] >= '0' && p[1] <= '9')
            return false;
        unsigned number = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            if (++digits > 3)
                return false;
            number = number * 10 + static_cast<unsigned>(*p - '0');
        }
        if (number > 255)
            return false;
        value = (value << 8) | number;
    }
    if (*p != '\0')
        return false;
    address = value;
    return true;
}

bool ParseDecoderAddress(const char* text, std::uint32_t& address)
{
    std::uint32_t value = 0;
    if (!ParseIpv4Address(text, value) || value == kAddressNotSet || value == kAddressBroadcast)
        return false;
    address = value;
    return true;
}

std::uint16_t ParseDecoderPort(const char* text)
{
    if (text == nullptr)
        return 0;
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<std::uint16_t>(static_cast<unsigned long>(value) & 0xFFFFu);
}
