#include "core/decode/decoder_p3.h"

#include <array>

namespace {

constexpr unsigned char kRecordStart = 0x8E;
constexpr unsigned char kRecordEnd = 0x8F;
constexpr unsigned char kEscape = 0x8D;
/// An escaped byte was sent as its value plus this.
constexpr unsigned char kEscapeOffset = 0x20;

// Where the header's fields sit in the unescaped record.
constexpr std::size_t kLengthAt = 2;
constexpr std::size_t kChecksumAt = 4;
constexpr std::size_t kTypeAt = 8;
constexpr std::size_t kFieldsAt = 10;
/// Header and end byte, no field.
constexpr std::size_t kSmallestRecord = kFieldsAt + 1;

constexpr std::uint16_t kTypePassing = 0x0001;
constexpr std::uint16_t kTypeStatus = 0x0002;

constexpr unsigned char kTagPassingNumber = 0x01;
constexpr unsigned char kTagTransponder = 0x03;
constexpr unsigned char kTagRtcTime = 0x04;
constexpr unsigned char kTagUtcTime = 0x10;

constexpr double kMicroseconds = 1000000.0;

constexpr std::uint16_t kChecksumStart = 0xFFFF;

constexpr std::array<std::uint16_t, 256> ChecksumTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000u) != 0 ? (crc << 1) ^ 0x1021u : crc << 1;
        table[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kChecksumTable = ChecksumTable();

/// One step of the sum: crc = T[(crc >> 8) & 0xFF] ^ ((crc << 8) & 0xFFFF) ^ byte.
constexpr std::uint16_t Checksum(std::uint16_t crc, unsigned char byte)
{
    return static_cast<std::uint16_t>(kChecksumTable[(crc >> 8) & 0xFFu] ^ ((crc << 8) & 0xFFFFu) ^ byte);
}

// The same sum four bytes at a time. A step is a linear map of the sum, S(c) = T[c >> 8]
// ^ (c << 8), with the byte added after it, so four steps from c with bytes b1 to b4 give
// S^4(c) ^ S^3(b1) ^ S^2(b2) ^ S(b3) ^ b4, where S(b) = b << 8 and S^2(b) = T[b]. S^4
// of the sum's two bytes and S^3 of a byte come from tables of their own: the steps no
// longer wait on one another byte by byte, which is what the plain loop's time is.
struct FourByteTables {
    std::array<std::uint16_t, 256> high{};  ///< S^4(i << 8)
    std::array<std::uint16_t, 256> low{};  ///< S^4(i)
    std::array<std::uint16_t, 256> third{};  ///< S^3(i)
};

constexpr FourByteTables MakeFourByteTables()
{
    FourByteTables tables;
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t high = static_cast<std::uint16_t>(i << 8), low = static_cast<std::uint16_t>(i);
        for (int step = 0; step < 4; ++step) {
            high = Checksum(high, 0);
            low = Checksum(low, 0);
            if (step == 2)
                tables.third[i] = low;
        }
        tables.high[i] = high;
        tables.low[i] = low;
    }
    return tables;
}

constexpr FourByteTables kFourByteTables = MakeFourByteTables();

std::uint16_t ChecksumOf(const unsigned char* bytes, std::size_t size)
{
    const FourByteTables& f = kFourByteTables;
    std::uint16_t crc = kChecksumStart;
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4)
        crc = static_cast<std::uint16_t>(f.high[crc >> 8] ^ f.low[crc & 0xFFu] ^ f.third[bytes[i]]
                                         ^ kChecksumTable[bytes[i + 1]] ^ (bytes[i + 2] << 8) ^ bytes[i + 3]);
    for (; i < size; ++i)
        crc = Checksum(crc, bytes[i]);
    return crc;
}

unsigned U16(const unsigned char* at)
{
    return static_cast<unsigned>(at[0]) | static_cast<unsigned>(at[1]) << 8;
}

/// A field's value, little-endian; a field wider than eight bytes gives its low eight.
std::uint64_t FieldValue(const unsigned char* value, std::size_t size)
{
    std::uint64_t v = 0;
    for (std::size_t i = size < 8 ? size : 8; i > 0; --i)
        v = v << 8 | value[i - 1];
    return v;
}

}  // namespace

std::uint16_t P3Checksum(const unsigned char* bytes, std::size_t size)
{
    return ChecksumOf(bytes, size);
}

void CP3Parser::NewLink()
{
    m_frame = Frame::Outside;
    m_size = 0;
}

ParseResult CP3Parser::Take(unsigned char byte)
{
    // Most bytes are a record's plain bytes; the three that mean more lie together.
    if (m_frame == Frame::Inside && (byte < kEscape || byte > kRecordEnd))
        return Append(byte);
    // The start and end bytes mean what they mean wherever they come, even after an
    // escape byte: a start inside a record begins a new one.
    if (byte == kRecordStart) {
        const bool cut = m_frame == Frame::Inside || m_frame == Frame::Escaped;
        m_frame = Frame::Inside;
        m_size = 0;
        Append(byte);
        if (!cut)
            return ParseResult::Nothing();
        ++m_counts.cutShort;
        return ParseResult::Dropped(ParseNote::CutShort);
    }
    if (m_frame == Frame::Outside || m_frame == Frame::Abandoned)
        return ParseResult::Nothing();
    if (byte == kRecordEnd) {
        const ParseResult r = Append(byte);
        if (m_frame == Frame::Abandoned)
            return r;
        m_frame = Frame::Outside;
        return Check();
    }
    if (m_frame == Frame::Inside && byte == kEscape) {
        m_frame = Frame::Escaped;
        return ParseResult::Nothing();
    }
    // Any escaped value is taken, not only the three that need it.
    const unsigned char value = m_frame == Frame::Escaped ? static_cast<unsigned char>(byte - kEscapeOffset) : byte;
    m_frame = Frame::Inside;
    return Append(value);
}

ParseResult CP3Parser::Append(unsigned char byte)
{
    if (m_size == kMaxRecord) {
        m_frame = Frame::Abandoned;
        ++m_counts.tooLong;
        return Noted(ParseResult::Dropped(ParseNote::TooLong), static_cast<std::uint32_t>(kMaxRecord));
    }
    m_record[m_size++] = byte;
    return ParseResult::Nothing();
}

ParseResult CP3Parser::Check()
{
    ++m_counts.records;
    const unsigned char* r = m_record;
    const std::size_t size = m_size;
    const std::uint32_t length = size >= kLengthAt + 2 ? U16(r + kLengthAt) : 0;
    if (size < kSmallestRecord || length != size) {
        ++m_counts.badLengths;
        return Noted(ParseResult::Dropped(ParseNote::BadLength), length, static_cast<std::uint32_t>(size));
    }

    // The sum is taken with the checksum field as 0.
    const std::uint16_t stored = static_cast<std::uint16_t>(U16(m_record + kChecksumAt));
    m_record[kChecksumAt] = m_record[kChecksumAt + 1] = 0;
    const std::uint16_t crc = ChecksumOf(m_record, size);
    if (crc != stored) {
        ++m_counts.badChecksums;
        return Noted(ParseResult::Dropped(ParseNote::BadChecksum), stored, crc);
    }
    ++m_counts.goodChecksums;

    // Every field, whatever the type, must end before the end byte. Of a tag that
    // comes twice the first counts.
    struct Field {
        bool has = false;
        std::uint64_t value = 0;
    } number, transponder, rtc, utc;
    const std::size_t end = size - 1;
    for (std::size_t at = kFieldsAt; at < end;) {
        if (end - at < 2 || end - at - 2 < r[at + 1]) {
            ++m_counts.overruns;
            return ParseResult::Dropped(ParseNote::FieldsOverrun);
        }
        const std::size_t fieldSize = r[at + 1];
        Field* wanted = nullptr;
        switch (r[at]) {
        case kTagPassingNumber: wanted = &number; break;
        case kTagTransponder: wanted = &transponder; break;
        case kTagRtcTime: wanted = &rtc; break;
        case kTagUtcTime: wanted = &utc; break;
        default: break;
        }
        // An empty field holds no value.
        if (wanted != nullptr && !wanted->has && fieldSize > 0) {
            wanted->has = true;
            wanted->value = FieldValue(r + at + 2, fieldSize);
        }
        at += 2 + fieldSize;
    }

    const unsigned type = U16(r + kTypeAt);
    if (type == kTypeStatus) {
        ++m_counts.statusMarks;
        return ParseResult::StatusMark();
    }
    if (type != kTypePassing)
        return ParseResult::Nothing();
    if (!transponder.has || (!rtc.has && !utc.has)) {
        ++m_counts.incomplete;
        return ParseResult::Dropped(ParseNote::NoTransponderOrTime);
    }
    return TakePassing(number.has, static_cast<std::uint32_t>(number.value),
                       static_cast<std::uint32_t>(transponder.value), rtc.has ? rtc.value : utc.value);
}

ParseResult CP3Parser::TakePassing(bool hasNumber, std::uint32_t number, std::uint32_t transponder,
                                   std::uint64_t timeUs)
{
    const ParseResult passing = ParseResult::Passing(transponder, static_cast<double>(timeUs) / kMicroseconds);
    if (!hasNumber) {
        ++m_counts.passings;
        return passing;
    }
    static_assert((kRememberedPassings & (kRememberedPassings - 1)) == 0, "the number's place is its low bits");
    if (m_taken.empty())
        m_taken.resize(kRememberedPassings);
    Taken& place = m_taken[number & (kRememberedPassings - 1)];
    if (place.bUsed && place.number == number && place.transponder == transponder && place.timeUs == timeUs) {
        ++m_counts.repeated;
        return Noted(ParseResult::Dropped(ParseNote::Repeated), number);
    }

    ParseResult r = passing;
    if (m_bNumbered && number > m_nLastNumber && number - m_nLastNumber > 1)
        r = Noted(passing.With(ParseNote::NumbersMissed), m_nLastNumber + 1, number - 1);
    else if (m_bNumbered && number <= m_nLastNumber)
        r = Noted(passing.With(ParseNote::NumberingBegunAgain), number, m_nLastNumber);
    m_bNumbered = true;
    m_nLastNumber = number;
    place = {timeUs, number, transponder, true};
    ++m_counts.passings;
    return r;
}
