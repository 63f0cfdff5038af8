// Windows: the bridge's UTF-8 against the system's UTF-16, written out here by hand, in
// both directions; what cannot be converted exactly; and a text that is not UTF-8 read
// in the ANSI code page instead.

#include <gtest/gtest.h>

#include <string>

#include "platform/utf16.h"

namespace {

TEST(Utf16, TextsGoBothWaysUnchanged)
{
    const struct {
        const char* utf8;
        const wchar_t* utf16;
    } cases[] = {
        {"", L""},
        {"C:\\Users\\operator\\AppData\\Local", L"C:\\Users\\operator\\AppData\\Local"},
        // A Cyrillic user name, a German umlaut, Chinese and a character beyond the basic
        // plane (a surrogate pair in UTF-16).
        {"C:\\Users\\\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", L"C:\\Users\\\x0418\x0432\x0430\x043D"},
        {"L\xC3\xA4ufe \xE6\xAF\x94\xE8\xB5\x9B", L"L\x00E4ufe \x6BD4\x8D5B"},
        {"\xF0\x9F\x8F\x81", L"\xD83C\xDFC1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(plat::Utf16(c.utf8), c.utf16);
        EXPECT_EQ(plat::Utf8(c.utf16), c.utf8);
        std::string exact = "stale";
        EXPECT_TRUE(plat::Utf8Exactly(c.utf16, exact));
        EXPECT_EQ(exact, c.utf8);
        EXPECT_EQ(plat::Utf16OfUtf8OrAnsi(c.utf8), c.utf16);
    }
}

TEST(Utf16, WhatCannotBeConvertedExactlyIsSaid)
{
    // A lone surrogate, which NTFS allows in a name: no UTF-8 holds it.
    const std::wstring lone = L"a\xD800z";
    EXPECT_EQ(plat::Utf8(lone), "a\xEF\xBF\xBDz");
    std::string exact = "stale";
    EXPECT_FALSE(plat::Utf8Exactly(lone, exact));
    EXPECT_TRUE(exact.empty());
    // A byte that begins no UTF-8 sequence.
    EXPECT_EQ(plat::Utf16("a\xFFz"), L"a\xFFFDz");
}

TEST(Utf16, TextThatIsNoUtf8IsReadInTheAnsiCodePage)
{
    // "café" in a Western code page: one byte each, so four characters whatever the
    // system's code page makes of the last one.
    const std::wstring wide = plat::Utf16OfUtf8OrAnsi("caf\xE9");
    ASSERT_EQ(wide.size(), 4u);
    EXPECT_EQ(wide.substr(0, 3), L"caf");
    EXPECT_EQ(plat::Utf16OfAnsi("Start"), L"Start");
}

}  // namespace
