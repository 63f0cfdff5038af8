#pragma once
// The bytes of the two newer decoder protocols as tests write them: P3 records (right,
// or wrong in the one way a case asks for) and RMonitor lines.

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/decode/decoder_p3.h"
#include "core/decode/protocols.h"

namespace rig {

/// `value` as `size` little-endian bytes.
inline std::string LittleEndian(std::uint64_t value, std::size_t size)
{
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

struct P3Field {
    unsigned char tag;
    std::string value;  ///< the value's bytes as they stand in the record (little-endian)
};

inline P3Field P3U32(unsigned char tag, std::uint32_t value)
{
    return {tag, LittleEndian(value, 4)};
}

inline P3Field P3U64(unsigned char tag, std::uint64_t value)
{
    return {tag, LittleEndian(value, 8)};
}

/// What to get wrong in a record.
struct P3Faults {
    int lengthOff = 0;  ///< added to the right length
    bool badChecksum = false;
    unsigned char version = 2;
    std::uint16_t flags = 0;
};

constexpr std::uint16_t kP3Passing = 0x0001;
constexpr std::uint16_t kP3Status = 0x0002;
constexpr unsigned char kP3Number = 0x01;
constexpr unsigned char kP3Transponder = 0x03;
constexpr unsigned char kP3Rtc = 0x04;
constexpr unsigned char kP3Utc = 0x10;

/// `unescaped` with its checksum made right for the bytes it now has (its length as it stands).
inline std::string P3Sealed(std::string unescaped)
{
    unescaped.replace(4, 2, LittleEndian(0, 2));
    const std::uint16_t sum = P3Checksum(reinterpret_cast<const unsigned char*>(unescaped.data()), unescaped.size());
    return unescaped.replace(4, 2, LittleEndian(sum, 2));
}

/// A record before escaping: start, version, length, checksum, flags, type, the fields,
/// end; the length and checksum right unless `faults` says otherwise.
inline std::string P3Unescaped(std::uint16_t type, const std::vector<P3Field>& fields, const P3Faults& faults = {})
{
    std::string body;
    for (const P3Field& f : fields)
        body += std::string(1, static_cast<char>(f.tag)) + static_cast<char>(f.value.size()) + f.value;
    std::string r = "\x8E" + std::string(1, static_cast<char>(faults.version));
    const std::size_t size = 1 + 1 + 2 + 2 + 2 + 2 + body.size() + 1;
    r += LittleEndian(static_cast<std::uint64_t>(static_cast<long long>(size) + faults.lengthOff), 2);
    r += LittleEndian(0, 2) + LittleEndian(faults.flags, 2) + LittleEndian(type, 2) + body + "\x8F";
    r = P3Sealed(r);
    if (faults.badChecksum)
        r[4] = static_cast<char>(r[4] ^ 0x01);
    return r;
}

/// As on the wire: every 0x8D, 0x8E and 0x8F between the start and the end byte sent
/// as 0x8D and itself plus 0x20.
inline std::string P3Escaped(const std::string& unescaped)
{
    std::string wire(1, unescaped.front());
    for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(unescaped[i]);
        if (c >= 0x8D && c <= 0x8F)
            wire += std::string("\x8D") + static_cast<char>(c + 0x20);
        else
            wire += static_cast<char>(c);
    }
    return wire + unescaped.back();
}

inline std::string P3(std::uint16_t type, const std::vector<P3Field>& fields, const P3Faults& faults = {})
{
    return P3Escaped(P3Unescaped(type, fields, faults));
}

/// A PASSING record as decoders send it: passing number, transponder, RTC time in
/// microseconds, and a few fields the bridge does not read.
inline std::string P3Passing(std::uint32_t number, std::uint32_t transponder, std::uint64_t timeUs)
{
    return P3(kP3Passing, {P3U32(kP3Number, number),
                           P3U32(kP3Transponder, transponder),
                           P3U64(kP3Rtc, timeUs),
                           {0x05, LittleEndian(120, 2)},
                           {0x06, LittleEndian(30, 2)},
                           {0x08, LittleEndian(0, 2)},
                           P3U32(0x81, 0x041813)});
}

/// A STATUS record: noise, temperature and the decoder's id.
inline std::string P3Status()
{
    return P3(kP3Status,
              {{0x01, LittleEndian(39, 2)}, {0x07, LittleEndian(0x16, 2)}, {0x0C, "\x76"}, P3U32(0x81, 0x041813)});
}

/// "$A" naming the transponder of a registration, and "$J" a passing of it at a total time.
inline std::string RMonitorA(const std::string& registration, const std::string& transponder,
                             const char* lineEnd = "\r\n")
{
    return "$A,\"" + registration + "\",\"" + registration + "\"," + transponder + ",\"Ann\",\"Driver\",\"\",1"
           + lineEnd;
}

inline std::string RMonitorJ(const std::string& registration, const std::string& totalTime,
                             const char* lineEnd = "\r\n")
{
    return "$J,\"" + registration + "\",\"00:00:00.000\",\"" + totalTime + "\"" + lineEnd;
}

/// A flood of a P3 decoder that completes no passing: bytes that start no record and end
/// none, with a STATUS record now and then, about `size` bytes.
inline std::string P3FloodBlock(std::size_t size)
{
    std::mt19937 random(20261217);
    std::string block;
    while (block.size() < size) {
        for (int i = 0; i < 4000; ++i) {
            char byte;
            do
                byte = static_cast<char>(random() & 0xFF);
            while (byte == '\x8E' || byte == '\x8F');
            block += byte;
        }
        block += P3Status();
    }
    return block;
}

/// A flood of an RMonitor feed that completes no passing: lines far over the bound, with
/// a heartbeat now and then, about `size` bytes.
inline std::string RMonitorFloodBlock(std::size_t size)
{
    std::string block;
    while (block.size() < size)
        block += "$J,\"1\"," + std::string(5000, 'y') + "\n$F,1,\"00:00:00\",\"00:00:00\",\"00:00:00\",\"Green \"\n";
    return block;
}

/// One passing of `transponder` at `seconds` in any of the four protocols (an RMonitor
/// one with the $A that names its competitor in front, a P3 one numbered by its time).
inline std::string PassingIn(ProtocolType protocol, unsigned transponder, unsigned seconds)
{
    char text[64];
    switch (protocol) {
    case ProtocolType::Tranx2:
        std::snprintf(text, sizeof text, "$0102%06X%08X\r", transponder, seconds * 1000);
        return text;
    case ProtocolType::Tranx25:
        std::snprintf(text, sizeof text, "@\t1\t2\t%u\t%u.000\t3\t4\t5\t\r", transponder, seconds);
        return text;
    case ProtocolType::Tranx3: return P3Passing(seconds, transponder, seconds * 1000000ull);
    default:
        std::snprintf(text, sizeof text, "%02u:%02u:%02u.000", seconds / 3600, seconds / 60 % 60, seconds % 60);
        return RMonitorA(std::to_string(transponder), std::to_string(transponder))
               + RMonitorJ(std::to_string(transponder), text);
    }
}

}  // namespace rig
