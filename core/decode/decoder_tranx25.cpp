#include "core/decode/decoder_tranx25.h"

#include <cstddef>

#include "platform/c_number.h"

namespace {

constexpr unsigned char kRecordStart = '@';
constexpr unsigned char kStatusMark = '#';
constexpr unsigned char kSeparator = '\t';
constexpr unsigned char kRecordEnd = '\r';
constexpr unsigned char kResync = 0x01;

constexpr int kTransponderStep = 4;
constexpr int kTimeStep = 5;
constexpr int kLastFieldStep = 8;
constexpr int kWaitForEndStep = 9;

/// A time needs a handful of bytes; a stream that never ends the field must not
/// grow the text without bound.
constexpr std::size_t kMaxTimeText = 64;

}  // namespace

ParseResult CTranx25Parser::Take(unsigned char byte)
{
    DecoderParseState& s = m_state;
    if (byte == kResync)
        s.step = 0;

    switch (s.step) {
    case 0:
        if (byte == kRecordStart) {
            s.step = 1;
            s.transponder25 = 0;
            s.timeSeconds = 0.0;
            s.timeText.clear();
        } else if (byte == kStatusMark) {
            return ParseResult::StatusMark();
        }
        break;
    case 1: s.step = byte == kSeparator ? 2 : 0; break;
    case kTransponderStep:
        if (byte == kSeparator) {
            s.step = kTimeStep;
        } else {
            const unsigned digit = byte >= '0' && byte <= '9' ? byte - '0' : 0u;
            s.transponder25 = s.transponder25 * 10u + digit;  // wraps modulo 2^32
        }
        break;
    case kTimeStep:
        if (byte == kSeparator) {
            s.timeSeconds = plat::CLocaleAtof(s.timeText.c_str());
            s.step = kTimeStep + 1;
        } else if (s.timeText.size() < kMaxTimeText) {
            s.timeText += static_cast<char>(byte);
        }
        break;
    case kWaitForEndStep:
        if (byte != kRecordEnd)
            break;
        s.step = 0;
        return ParseResult::Passing(s.transponder25, s.timeSeconds);
    default:
        // Skipped fields (2, 3, 6, 7, 8) move on at their TAB. Steps above 9 are the
        // Tranx-2 parser's: a run starts at step 0, so none reaches here from a run,
        // and one that did would be left only through SOH.
        if (s.step >= 2 && s.step <= kLastFieldStep && byte == kSeparator)
            ++s.step;
        break;
    }
    return ParseResult::Nothing();
}
