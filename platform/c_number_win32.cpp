#include "platform/c_number.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

// msvcrt's readers follow the process locale and its _strtod_l, which takes a
// locale, knows neither the hexadecimal form nor "inf" and "nan" on every version
// of Windows. std::from_chars reads the C form whatever the locale; it only leaves
// the blanks, the '+' sign, the "0x" prefix and the value of an out-of-range number
// to its caller.
_locale_t CLocale()
{
    // Made once and kept for the life of the process.
    static const _locale_t cLocale = ::_create_locale(LC_NUMERIC, "C");
    return cLocale;
}

bool IsCBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

namespace plat {

double CLocaleStrtod(const char* text, char** end)
{
    const char* p = text;
    while (IsCBlank(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    std::chars_format format = std::chars_format::general;
    const char* digits = p;
    // "0x" counts only when a hexadecimal digit follows (after a point or not);
    // otherwise the number is the "0" before the 'x'.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && (IsHexDigit(p[2]) || (p[2] == '.' && IsHexDigit(p[3])))) {
        format = std::chars_format::hex;
        digits = p + 2;
    }
    // from_chars takes a '-' of its own, which would let "--1" through.
    const bool secondSign = *digits == '-' || *digits == '+';
    double value = 0.0;
    const std::from_chars_result read = secondSign
                                            ? std::from_chars_result{digits, std::errc::invalid_argument}
                                            : std::from_chars(digits, digits + std::strlen(digits), value, format);
    if (read.ec == std::errc::invalid_argument) {
        if (end != nullptr)
            *end = const_cast<char*>(text);
        return 0.0;
    }
    if (read.ec == std::errc::result_out_of_range) {
        // The value is left to strtod's rules (HUGE_VAL or near zero, ERANGE); the C
        // locale's reader gives it, and reads as far as from_chars did.
        const _locale_t cLocale = CLocale();
        char* stop = nullptr;
        const double edge = cLocale != nullptr ? ::_strtod_l(text, &stop, cLocale) : std::strtod(text, &stop);
        if (end != nullptr)
            *end = const_cast<char*>(read.ptr);
        errno = ERANGE;
        return edge;
    }
    if (end != nullptr)
        *end = const_cast<char*>(read.ptr);
    // A result below the normal range has lost precision: strtod says so.
    if (value != 0.0 && std::fabs(value) < DBL_MIN)
        errno = ERANGE;
    return negative ? -value : value;
}

double CLocaleAtof(const char* text)
{
    return CLocaleStrtod(text, nullptr);
}

}  // namespace plat
