// Fuzz target for the lap-time text and the lap record: any double a decoder and the
// table can produce, negative, huge, NaN and infinity included.
//
// Input: 8 bytes of a double, then up to 4 bytes of a transponder number.
//
// Properties: the text is digits only, at least 7 of them: minutes without leading
// zeros, two-digit seconds 00-59 and a four-digit fraction in whole thousandths; it
// reads back as the lap to within half a thousandth (a fraction that rounds up
// carries into the seconds); "0000000" for negative and NaN laps, the largest text for
// laps beyond it; the record is STX, the seven digits of the transponder, the text,
// ETX.

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/run/tx_channel.h"
#include "fuzz_check.h"

namespace {

const std::string kNoLap = "0000000";
const std::string kLargest = "2147483647599990";
/// What the largest text reads as.
constexpr double kLargestLap = static_cast<double>(INT_MAX) * 60.0 + 59.999;

bool AllDigits(const std::string& text)
{
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return !text.empty();
}

void CheckText(double lap, const std::string& text)
{
    FUZZ_CHECK(text.size() >= 7 && AllDigits(text));
    const std::size_t minutesLength = text.size() - 6;
    const std::string minutesText = text.substr(0, minutesLength);
    FUZZ_CHECK(minutesLength == 1 || minutesText[0] != '0');
    FUZZ_CHECK(minutesLength <= 10);
    const long long minutes = std::stoll(minutesText);
    FUZZ_CHECK(minutes <= INT_MAX);
    const int seconds = std::stoi(text.substr(minutesLength, 2));
    FUZZ_CHECK(seconds <= 59);
    const int tenThousandths = std::stoi(text.substr(minutesLength + 2));
    FUZZ_CHECK(tenThousandths % 10 == 0);

    if (!(lap >= 0.0)) {
        FUZZ_CHECK(text == kNoLap);
        return;
    }
    // Near the largest text the rounding of the last thousandth may go either way.
    if (lap >= kLargestLap + 0.0006) {
        FUZZ_CHECK(text == kLargest);
        return;
    }
    if (text == kLargest && lap >= kLargestLap - 0.0006)
        return;

    const double whole = std::floor(lap);
    const double fraction = lap - whole;  // exact
    const long long shownWhole = minutes * 60 + seconds;
    const double shownFraction = tenThousandths / 10000.0;
    const bool plain = static_cast<double>(shownWhole) == whole && std::fabs(shownFraction - fraction) <= 0.0005 + 1e-9;
    const bool carried =
        static_cast<double>(shownWhole) == whole + 1.0 && tenThousandths == 0 && fraction >= 0.9995 - 1e-9;
    FUZZ_CHECK(plain || carried);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < sizeof(double))
        return 0;
    double lap = 0.0;
    std::memcpy(&lap, data, sizeof lap);
    std::uint32_t transponder = 0;
    std::memcpy(&transponder, data + sizeof lap,
                size - sizeof lap < sizeof transponder ? size - sizeof lap : sizeof transponder);
    transponder %= 10000000;  // the reader loop sends at most six digits; seven fit

    const std::string text = FormatLapTime(lap);
    CheckText(lap, text);

    char digits[16];
    std::snprintf(digits, sizeof digits, "%07u", static_cast<unsigned>(transponder));
    const std::string record = BuildLapRecord(transponder, lap);
    FUZZ_CHECK(record == "\x02" + std::string(digits) + text + "\x03");
    return 0;
}
