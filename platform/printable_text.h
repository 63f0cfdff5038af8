#pragma once
// Text from outside (a settings file, a device's name) on its way to a terminal, a log
// collector or a message box: a control character in it (a line end, an escape
// sequence) must not act there, so it is shown instead of sent. Texts are UTF-8, or the
// system's ANSI code page on Windows, where the bytes from 0x80 on are characters.
//
// Threading contract: none needed; nothing here keeps state.

#include <cstddef>
#include <string>

namespace plat {

/// How many bytes of `text` from `at` on make one control character: a C0 byte
/// (0x00-0x1F), DEL (0x7F), or a C1 control written in UTF-8 (0xC2 0x80-0x9F), which a
/// terminal may act on as well; 0 when none begins there.
std::size_t ControlCharLength(const std::string& text, std::size_t at);

/// `text` with each byte of its control characters shown as <xx> (two hex digits):
/// "1.2.3.4\x1b[2J" is shown as "1.2.3.4<1B>[2J", a line end as "<0A>". Anything else
/// stays as it is.
std::string PrintableText(const std::string& text);

}  // namespace plat
