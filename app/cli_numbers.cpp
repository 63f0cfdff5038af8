#include "app/cli_numbers.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/c_number.h"

bool ParseInteger(const std::string& text, long long min, long long max, long long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < min || parsed > max)
        return false;
    value = parsed;
    return true;
}

bool ParseNumber(const std::string& text, double min, double max, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    // "--lap 10.5" means the same under every locale, as the numbers the tools print do.
    const double parsed = plat::CLocaleStrtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(parsed) || parsed < min || parsed > max)
        return false;
    value = parsed;
    return true;
}
