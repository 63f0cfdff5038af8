#include "platform/c_number.h"

#include <cstdlib>
#include <locale.h>
#include <stdlib.h>

namespace {

locale_t CLocale()
{
    // Made once and kept for the life of the process. glibc hands out its built-in C
    // locale here without allocating, so this cannot fail there.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return cLocale;
}

}  // namespace

namespace plat {

double CLocaleStrtod(const char* text, char** end)
{
    const locale_t cLocale = CLocale();
    if (cLocale == static_cast<locale_t>(nullptr)) {
        // Only a C library that must allocate the object and has no memory for it gets
        // here; the plain reader is still right wherever the decimal point is '.'.
        return std::strtod(text, end);
    }
    return strtod_l(text, end, cLocale);
}

double CLocaleAtof(const char* text)
{
    return CLocaleStrtod(text, nullptr);
}

}  // namespace plat
