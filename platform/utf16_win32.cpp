// UTF-8, UTF-16 and the ANSI code page through MultiByteToWideChar and
// WideCharToMultiByte, each asked first for the length and then for the text.

#include "platform/utf16.h"

#include "platform/windows_api.h"

#include <algorithm>
#include <climits>

namespace plat {

namespace {

// The calls take an int length; nothing the bridge converts comes near it.
int Length(std::size_t size)
{
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

std::wstring ToWide(UINT codePage, DWORD flags, std::string_view text)
{
    if (text.empty())
        return {};
    const int length = ::MultiByteToWideChar(codePage, flags, text.data(), Length(text.size()), nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    const int made = ::MultiByteToWideChar(codePage, flags, text.data(), Length(text.size()), wide.data(), length);
    wide.resize(made > 0 ? static_cast<std::size_t>(made) : 0);
    return wide;
}

bool ToUtf8(DWORD flags, std::wstring_view wide, std::string& utf8)
{
    utf8.clear();
    if (wide.empty())
        return true;
    const int length =
        ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), Length(wide.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return false;
    utf8.assign(static_cast<std::size_t>(length), '\0');
    if (::WideCharToMultiByte(CP_UTF8, flags, wide.data(), Length(wide.size()), utf8.data(), length, nullptr, nullptr)
        == length)
        return true;
    utf8.clear();
    return false;
}

}  // namespace

std::wstring Utf16(std::string_view utf8)
{
    return ToWide(CP_UTF8, 0, utf8);
}

std::string Utf8(std::wstring_view utf16)
{
    std::string utf8;
    ToUtf8(0, utf16, utf8);
    return utf8;
}

bool Utf8Exactly(std::wstring_view utf16, std::string& utf8)
{
    return ToUtf8(WC_ERR_INVALID_CHARS, utf16, utf8);
}

std::wstring Utf16OfUtf8OrAnsi(std::string_view text)
{
    const std::wstring wide = ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, text);
    return wide.empty() ? ToWide(CP_ACP, 0, text) : wide;
}

std::wstring Utf16OfAnsi(std::string_view text)
{
    return ToWide(CP_ACP, 0, text);
}

}  // namespace plat
