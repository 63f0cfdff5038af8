// Decoder for "AMB Tranx-2/Compatibility": '$', then 18 hexadecimal digits (first
// field 2, second field 2, transponder 6, passing time in ms 8), anything, CR.
// A '#' between records is the decoder's status mark.

#include "core/run/bridge_engine.h"
#include "core/decode/decoder_state.h"

namespace {

constexpr unsigned char kRecordStart = '$';
constexpr unsigned char kStatusMark = '#';
constexpr unsigned char kRecordEnd = '\r';
constexpr int kLastDigitStep = 18;  // then 19: skipping up to the CR

}  // namespace

DecoderParseState& DecoderState()
{
    static DecoderParseState state;
    return state;
}

void ResetDecoderState()
{
    DecoderState() = DecoderParseState();
}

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

int CBridgeEngine::DecodeTranx2(unsigned* transponder, double* lapSeconds)
{
    return DecodeBytes(&CBridgeEngine::TakeTranx2Byte, transponder, lapSeconds);
}

bool CBridgeEngine::TakeTranx2Byte(unsigned char byte, unsigned* transponder, double* lapSeconds)
{
    DecoderParseState& s = DecoderState();
    if (s.step == 0) {
        if (byte == kRecordStart) {
            s.step = 1;
            s.firstField = s.secondField = s.transponder = s.timeMs = 0;
        } else if (byte == kStatusMark) {
            OnStatusMark();
        }
        return false;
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
        return false;
    }

    if (byte != kRecordEnd)
        return false;
    s.step = 0;
    return TakePassing(s.transponder, static_cast<double>(s.timeMs) * 0.001, transponder, lapSeconds);
}
