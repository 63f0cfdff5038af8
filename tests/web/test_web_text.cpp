// What the web view writes as text: JSON strings whatever bytes come in, and the numbers
// in any locale.

#include <gtest/gtest.h>

#include "web/web_json.h"

#include <limits>
#include <string>

namespace {

struct JsonCase {
    const char* name;
    std::string in;
    std::string out;
};

TEST(WebJson, StringsStayValidJsonAndInertWhateverTheBytes)
{
    const JsonCase cases[] = {
        {"plain", "COM1 (/dev/ttyS0)", "\"COM1 (/dev/ttyS0)\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"short control forms", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {"other control bytes", std::string("\x01\x02\x1f\x7f", 4), "\"\\u0001\\u0002\\u001f\\u007f\""},
        {"a zero byte", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"markup", "<script>alert(1)</script>&", "\"\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\\u0026\""},
        {"valid UTF-8 kept", "Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x8f\x81",
         "\"Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x8f\x81\""},
        {"a lone high byte",
         "a\xff"
         "b",
         "\"a\\ufffdb\""},
        {"a Latin-1 name", "M\xfcller", "\"M\\ufffdller\""},
        {"overlong slash", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"a surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"cut short at the end", "ab\xe2\x82", "\"ab\\ufffd\\ufffd\""},
        {"a continuation byte alone",
         "\x80"
         "x",
         "\"\\ufffdx\""},
    };
    for (const JsonCase& c : cases)
        EXPECT_EQ(JsonString(c.in), c.out) << c.name;
}

TEST(WebJson, NumbersHaveAPointAndNoNegativeZero)
{
    EXPECT_EQ(JsonNumber(61.25, 3), "61.250");
    EXPECT_EQ(JsonNumber(0.0, 3), "0.000");
    EXPECT_EQ(JsonNumber(-2.27, 3), "-2.270");
    EXPECT_EQ(JsonNumber(-0.0001, 3), "0.000");
    EXPECT_EQ(JsonNumber(4294967.295, 3), "4294967.295");
    EXPECT_EQ(JsonNumber(1e300, 3).size(), 301u + 4u);
    EXPECT_EQ(JsonNumber(std::numeric_limits<double>::quiet_NaN(), 3), "null");
    EXPECT_EQ(JsonNumber(-std::numeric_limits<double>::infinity(), 3), "null");
}

}  // namespace
