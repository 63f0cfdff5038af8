#include "tools/decoder_sim/decoder_records.h"

#include <cstdio>

#include "core/decode/decoder_p3.h"

namespace {

constexpr DecoderProtocol kProtocols[] = {DecoderProtocol::Tranx2, DecoderProtocol::Tranx25, DecoderProtocol::P3,
                                          DecoderProtocol::RMonitor};

// The P3 record's bytes, as the bridge reads them.
constexpr unsigned char kP3Start = 0x8E;
constexpr unsigned char kP3End = 0x8F;
constexpr unsigned char kP3Escape = 0x8D;
constexpr unsigned char kP3EscapeOffset = 0x20;
constexpr unsigned char kP3Version = 0x02;
constexpr uint16_t kP3Passing = 0x0001;
constexpr uint16_t kP3Status = 0x0002;
/// The decoder's id, in the last field of each record.
constexpr uint32_t kP3DecoderId = 0x00041813;

void AppendLittleEndian(std::string& bytes, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

void AppendField(std::string& bytes, unsigned char tag, uint64_t value, int size)
{
    bytes += static_cast<char>(tag);
    bytes += static_cast<char>(size);
    AppendLittleEndian(bytes, value, size);
}

/// Start byte, version, length and checksum (filled in by P3Wire), flags, type.
std::string P3Header(uint16_t type)
{
    std::string bytes(1, static_cast<char>(kP3Start));
    bytes += static_cast<char>(kP3Version);
    AppendLittleEndian(bytes, 0, 2);
    AppendLittleEndian(bytes, 0, 2);
    AppendLittleEndian(bytes, 0, 2);
    AppendLittleEndian(bytes, type, 2);
    return bytes;
}

/// "HH:MM:SS.mmm".
std::string ClockText(uint32_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", ms / 3600000u, ms / 60000u % 60u, ms / 1000u % 60u,
                  ms % 1000u);
    return text;
}

}  // namespace

std::string BuildTranx2Record(const DecoderPassing& passing)
{
    char text[64];
    std::snprintf(text, sizeof text, "$%02X%02X%06X%08X%02X%02X\r\n", passing.decoderId & 0xFFu,
                  passing.sequence & 0xFFu, passing.transponder & 0xFFFFFFu, passing.timeMs, passing.hits & 0xFFu,
                  passing.strength & 0xFFu);
    return text;
}

std::string Tranx25Check(const std::string& body)
{
    unsigned sum = 0;
    for (unsigned char c : body)
        sum += c;
    char text[8];
    std::snprintf(text, sizeof text, "%04X", sum & 0xFFFFu);
    return text;
}

std::string BuildTranx25Record(const DecoderPassing& passing)
{
    // Milliseconds split in integers: a double would print 0.0005 steps unevenly.
    char body[128];
    std::snprintf(body, sizeof body, "@\t%u\t%u\t%u\t%u.%03u\t%u\t%u\t%u\t", passing.decoderId, passing.sequence,
                  passing.transponder, passing.timeMs / 1000u, passing.timeMs % 1000u, passing.hits, passing.strength,
                  passing.status);
    return std::string("\x01") + body + Tranx25Check(body) + "\r\n";
}

std::string P3Wire(std::string unescaped)
{
    const std::size_t size = unescaped.size();
    unescaped[2] = static_cast<char>(size & 0xFFu);
    unescaped[3] = static_cast<char>((size >> 8) & 0xFFu);
    const uint16_t sum = P3Checksum(reinterpret_cast<const unsigned char*>(unescaped.data()), size);
    unescaped[4] = static_cast<char>(sum & 0xFFu);
    unescaped[5] = static_cast<char>(sum >> 8);
    std::string wire(1, unescaped.front());
    for (std::size_t i = 1; i + 1 < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(unescaped[i]);
        if (c == kP3Escape || c == kP3Start || c == kP3End) {
            wire += static_cast<char>(kP3Escape);
            wire += static_cast<char>(c + kP3EscapeOffset);
        } else {
            wire += static_cast<char>(c);
        }
    }
    return wire + unescaped.back();
}

std::string BuildP3Record(const DecoderPassing& passing)
{
    std::string r = P3Header(kP3Passing);
    AppendField(r, 0x01, passing.sequence, 4);
    AppendField(r, 0x03, passing.transponder, 4);
    AppendField(r, 0x04, static_cast<uint64_t>(passing.timeMs) * 1000u, 8);
    AppendField(r, 0x05, passing.strength, 2);
    AppendField(r, 0x06, passing.hits, 2);
    AppendField(r, 0x08, passing.status, 2);
    AppendField(r, 0x81, kP3DecoderId, 4);
    r += static_cast<char>(kP3End);
    return P3Wire(r);
}

std::string BuildRMonitorRecord(const DecoderPassing& passing)
{
    const std::string registration = std::to_string(passing.transponder);
    return "$J,\"" + registration + "\",\"" + ClockText(passing.lapMs) + "\",\"" + ClockText(passing.timeMs) + "\"\r\n";
}

std::string BuildRecord(DecoderProtocol protocol, const DecoderPassing& passing)
{
    switch (protocol) {
    case DecoderProtocol::Tranx2: return BuildTranx2Record(passing);
    case DecoderProtocol::Tranx25: return BuildTranx25Record(passing);
    case DecoderProtocol::P3: return BuildP3Record(passing);
    case DecoderProtocol::RMonitor: return BuildRMonitorRecord(passing);
    }
    return {};
}

std::string StatusMarkRecord(DecoderProtocol protocol)
{
    if (protocol == DecoderProtocol::P3) {
        // Noise, GPS, temperature, satellites and the decoder's id, as a decoder sends them.
        std::string r = P3Header(kP3Status);
        AppendField(r, 0x01, 39, 2);
        AppendField(r, 0x07, 0x16, 2);
        AppendField(r, 0x0C, 0x76, 1);
        AppendField(r, 0x06, 0, 1);
        AppendField(r, 0x81, kP3DecoderId, 4);
        r += static_cast<char>(kP3End);
        return P3Wire(r);
    }
    if (protocol == DecoderProtocol::RMonitor)
        return "$F,9999,\"00:00:00\",\"00:00:00\",\"00:00:00\",\"Green \"\r\n";
    return "#\r\n";
}

std::string SessionRecords(DecoderProtocol protocol, const std::vector<uint32_t>& transponders)
{
    if (protocol != DecoderProtocol::RMonitor)
        return {};
    // Each competitor registered under its transponder's number.
    std::string records = "$I,\"00:00:00\",\"01 Jan 70\"\r\n$B,1,\"Simulated race\"\r\n";
    for (uint32_t transponder : transponders) {
        const std::string registration = std::to_string(transponder);
        records += "$A,\"" + registration + "\",\"" + registration + "\"," + registration + ",\"Car\",\"" + registration
                   + "\",\"\",1\r\n";
    }
    return records;
}

const char* ProtocolName(DecoderProtocol protocol)
{
    switch (protocol) {
    case DecoderProtocol::Tranx2: return "tranx2";
    case DecoderProtocol::Tranx25: return "tranx25";
    case DecoderProtocol::P3: return "p3";
    case DecoderProtocol::RMonitor: return "rmonitor";
    }
    return "";
}

bool ProtocolFromName(const std::string& name, DecoderProtocol& protocol)
{
    for (DecoderProtocol candidate : kProtocols) {
        if (name == ProtocolName(candidate)) {
            protocol = candidate;
            return true;
        }
    }
    return false;
}
