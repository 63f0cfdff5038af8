// The C-locale number reader under the locales users have: each text reads to the same
// value, the same end and the same errno as strtod gives in the C locale, whether the
// process or only the calling thread uses a decimal-comma locale.

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <locale.h>

#include "locale_rig.h"
#include "platform/c_number.h"

namespace {

/// Texts a decoder, a file or a person might send, with C-locale strtod as the judge.
const char* const kTexts[] = {
    "121.250",
    "  121.250",
    "\t\n\v\f\r+1.5e2",
    "-0.5",
    ".5",
    "5.",
    "-.",
    "+",
    "",
    "1e-3",
    "1E+3x",
    "1e",
    "1e+",
    "12125E-2",
    "121.250\t3\t4",
    "121,250",
    "1.000,5",
    "1 000",
    "12a4",
    "abc",
    "--1",
    "+-1",
    "00000000000000000000001.5",
    "3.14159265358979323846264338327950288419716939937510",
    "0x79.4p0",
    "0X1P-2",
    "0x",
    "0xg",
    "0x.8",
    "0x1p",
    "-0x10",
    "inf",
    "-INFINITY",
    "infinit",
    "nan",
    "NaN(123)",
    "nan(",
    "-nan",
    "1e400",
    "-1e400",
    "1e-400",
    "4.9e-324",
    "2.2250738585072011e-308",
    "\xA0"  // NOLINT(bugprone-suspicious-missing-comma): split so that the escape ends before the 5
    "5",  // no-break space in Latin-1: not a blank in C
    "\xC2\xA0"
    "5",  // the same in UTF-8
    "\xE2\x80\xAF"
    "5",  // narrow no-break space, fr_FR's thousands separator
    "\xD9\xAB"
    "5",  // Arabic decimal separator
    "1\xE2\x80\xAF"
    "000,5",
};

struct Reading {
    std::uint64_t bits = 0;
    std::ptrdiff_t used = 0;
    int error = 0;
};

std::uint64_t Bits(double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

Reading ReadWith(double (*reader)(const char*, char**), const char* text)
{
    char* end = nullptr;
    errno = 0;
    const double value = reader(text, &end);
    return {Bits(value), end - text, errno};
}

double PlainStrtod(const char* text, char** end)
{
    return std::strtod(text, end);
}

/// What each text gives in the C locale, taken while this process is still in it.
std::vector<Reading> Reference()
{
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    std::vector<Reading> readings;
    for (const char* text : kTexts) {
        readings.push_back(ReadWith(PlainStrtod, text));
#ifdef _WIN32
        // MinGW's strtod, the judge there, gives -0.0 for a sign with no number after
        // it and keeps "nan(...)" payloads as signalling NaNs; the reader gives 0.0
        // and a quiet NaN, as glibc does and as the contract says.
        Reading& r = readings.back();
        if (r.used == 0)
            r.bits = 0;
        double value;
        std::memcpy(&value, &r.bits, sizeof value);
        if (std::isnan(value))
            r.bits = Bits(std::copysign(std::numeric_limits<double>::quiet_NaN(), value));
#endif
    }
    return readings;
}

void ExpectSameAsReference(const std::vector<Reading>& reference, const std::string& where)
{
    for (std::size_t i = 0; i < std::size(kTexts); ++i) {
        SCOPED_TRACE(where + ": text \"" + kTexts[i] + "\"");
        const Reading got = ReadWith(plat::CLocaleStrtod, kTexts[i]);
        EXPECT_EQ(got.bits, reference[i].bits);
        EXPECT_EQ(got.used, reference[i].used);
        EXPECT_EQ(got.error, reference[i].error);
        const double atofValue = plat::CLocaleAtof(kTexts[i]);
        EXPECT_EQ(Bits(atofValue), reference[i].bits);
    }
}

TEST(CLocaleNumber, ReadsAsCLocaleStrtodInTheCLocale)
{
    ExpectSameAsReference(Reference(), "C");
    // A few values spelled out, so the table above is not only compared with itself.
    EXPECT_EQ(plat::CLocaleAtof("121.250"), 121.25);
    EXPECT_EQ(plat::CLocaleAtof(" \t-1.2125e2"), -121.25);
    EXPECT_EQ(plat::CLocaleAtof("0x79.4p0"), 121.25);
    EXPECT_EQ(plat::CLocaleAtof("121,250"), 121.0);
    EXPECT_EQ(plat::CLocaleAtof("abc"), 0.0);
    EXPECT_TRUE(std::isinf(plat::CLocaleAtof("inf")));
    EXPECT_TRUE(std::isnan(plat::CLocaleAtof("nan")));
    char* end = nullptr;
    const char text[] = "12.5\t3";
    EXPECT_EQ(plat::CLocaleStrtod(text, nullptr), 12.5);
    EXPECT_EQ(plat::CLocaleStrtod(text, &end), 12.5);
    EXPECT_EQ(end, text + 4);
}

class CommaLocaleNumber : public ::testing::TestWithParam<const char*> {};

TEST_P(CommaLocaleNumber, ProcessLocaleChangesNothing)
{
    const std::vector<Reading> reference = Reference();
    testlocale::ScopedProcessLocale locale(GetParam());
    if (!locale.Active())
        GTEST_SKIP() << locale.Why();
    // The fault this guards against: the C library's own reader now stops at the point.
    ASSERT_EQ(std::atof("121.250"), 121.0) << GetParam() << " has no decimal comma";
    ASSERT_EQ(std::atof("121,250"), 121.25);

    ExpectSameAsReference(reference, GetParam());
}

#ifdef _WIN32
TEST_P(CommaLocaleNumber, ThreadLocaleChangesNothing)
{
    const std::vector<Reading> reference = Reference();
    // A thread with a comma locale of its own while the process stays in C.
    bool active = false;
    bool perThread = false;
    std::thread reader([&] {
        perThread = ::_configthreadlocale(_ENABLE_PER_THREAD_LOCALE) != -1
                    && ::_configthreadlocale(0) == _ENABLE_PER_THREAD_LOCALE;
        if (!perThread)
            return;
        active = std::setlocale(LC_ALL, GetParam()) != nullptr;
        if (!active)
            return;
        EXPECT_EQ(std::atof("121.250"), 121.0);
        ExpectSameAsReference(reference, std::string(GetParam()) + " (thread)");
    });
    reader.join();
    if (!perThread)
        GTEST_SKIP() << "this C runtime keeps one locale for all threads";
    if (!active)
        GTEST_SKIP() << "the system does not know the locale " << GetParam();
    EXPECT_EQ(std::atof("121.250"), 121.25);  // the process stayed in C
}
#else
TEST_P(CommaLocaleNumber, ThreadLocaleChangesNothing)
{
    const std::vector<Reading> reference = Reference();
    locale_t comma = static_cast<locale_t>(nullptr);
    {
        // A copy of the loaded locale: newlocale itself would read LOCPATH, and glibc
        // keeps a few bytes of that for good (LeakSanitizer reports them).
        testlocale::ScopedProcessLocale locale(GetParam());
        if (!locale.Active())
            GTEST_SKIP() << locale.Why();
        comma = duplocale(LC_GLOBAL_LOCALE);
    }
    ASSERT_NE(comma, static_cast<locale_t>(nullptr)) << GetParam();
    ASSERT_EQ(std::atof("121.250"), 121.25);  // the process is back in C

    // A thread with a comma locale of its own while the process stays in C.
    std::thread reader([&] {
        const locale_t before = uselocale(comma);
        EXPECT_EQ(std::atof("121.250"), 121.0);
        ExpectSameAsReference(reference, std::string(GetParam()) + " (thread)");
        uselocale(before);
    });
    reader.join();
    freelocale(comma);
}

#endif

INSTANTIATE_TEST_SUITE_P(Users, CommaLocaleNumber, ::testing::ValuesIn(testlocale::kCommaLocales),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
