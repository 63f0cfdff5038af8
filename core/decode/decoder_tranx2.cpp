#include "core/decode/decoder_tranx2.h"

namespace {

constexpr unsigned char kRecordStart = '$';
constexpr unsigned char kStatusMark = '#';
constexpr unsigned char kRecordEnd = '\r';
constexpr int kLastDigitStep = 18;  // then 19: skipping up to the CR

}  // namespace

int HexDigitValue(unsigned char byte)
{
    if (byte >= 'a' && byte <= 'z')
        byte = static_cast<unsigned char>(byte - 'a' + 'A');
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    // The stream is not validated: any other byte counts with its own value.
    return byte;
}

ParseResult CTranx2Parser::Take(unsigned char byte)
{
    DecoderParseState& s = m_state;
    if (s.step == 0) {
        if (byte == kRecordStart) {
            s.step = 1;
            s.firstField = s.secondField = s.transponder = s.timeMs = 0;
        } else if (byte == kStatusMark) {
            return ParseResult::StatusMark();
        }
        return ParseResult::Nothing();
    }

    if (s.step >= 1 && s.step <= kLastDigitStep) {
        // Every byte in a digit position is a digit, CR and '$' included: a short
        // record takes its digits from whatever follows.
        unsigned* field = s.step <= 2    ? &s.firstField
                          : s.step <= 4  ? &s.secondField
                          : s.step <= 10 ? &s.transponder
                                         : &s.timeMs;
        *field = (*field << 4) | static_cast<unsigned>(HexDigitValue(byte));
        ++s.step;
        return ParseResult::Nothing();
    }

    if (byte != kRecordEnd)
        return ParseResult::Nothing();
    s.step = 0;
    return ParseResult::Passing(s.transponder, static_cast<double>(s.timeMs) * 0.001);
}
