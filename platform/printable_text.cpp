/*
 * Walks a string once, copying ordinary bytes and spelling out the control characters
 * ControlCharLength finds.
 */
#include "platform/printable_text.h"

#include <cstdio>

namespace plat {

std::size_t ControlCharLength(const std::string& text, std::size_t at)
{
    // Unsigned, since a signed char from 0x80 up would be negative and pass the test below 0x20.
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F)
        return 1;
    if (byte == 0xC2 && at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9F)
            return 2;
    }
    return 0;
}

std::string PrintableText(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t control = ControlCharLength(text, i);
        if (control == 0) {
            shown += text[i++];
            continue;
        }
        // Advances i past the whole control character, so 0xC2 0x85 becomes <C2><85>.
        for (const std::size_t end = i + control; i < end; ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", static_cast<unsigned char>(text[i]));
            shown += hex;
        }
    }
    return shown;
}

}  // namespace plat
