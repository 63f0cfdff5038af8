#pragma once
// Windows only: the one place where the bridge's texts meet the system's. Inside the
// bridge every path and text is UTF-8; the system's wide (W) calls take and give
// UTF-16, and go through here, so that a folder named in characters the ANSI code page
// cannot hold (a Cyrillic user name on an English system) arrives whole. Texts that came
// from an ANSI (A) call, the system's messages in the program's code page, are read here
// too.
//
// Threading contract: every function may be called from any thread; none keeps state.

#ifdef _WIN32

#include <string>
#include <string_view>

namespace plat {

/// UTF-8 as UTF-16. Bytes that are no UTF-8 become U+FFFD.
std::wstring Utf16(std::string_view utf8);
/// UTF-16 from the system as UTF-8. A lone surrogate becomes U+FFFD.
std::string Utf8(std::wstring_view utf16);
/// UTF-16 as UTF-8, exactly: false, with `utf8` empty, for text that is no valid UTF-16
/// (a lone surrogate, which NTFS allows in a name). A name that comes back changed would
/// lead to another file.
bool Utf8Exactly(std::wstring_view utf16, std::string& utf8);
/// Text that is UTF-8 or, where it is not valid UTF-8, in the ANSI code page (a system
/// message from an A call), as UTF-16.
std::wstring Utf16OfUtf8OrAnsi(std::string_view text);
/// Text in the ANSI code page (the program's own strings) as UTF-16.
std::wstring Utf16OfAnsi(std::string_view text);

}  // namespace plat

#endif
