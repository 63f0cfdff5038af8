#include "ui/common/dialog_text.h"

#include "platform/printable_text.h"

#include <algorithm>
#include <climits>

namespace {

// The number follows "Com ".
constexpr std::string_view kPortEntryPrefix = "Com ";

}  // namespace

int ParseDecimal(std::string_view text)
{
    std::size_t pos = 0;
    // The blanks isspace() knows in the C locale.
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r')))
        ++pos;
    bool bNegative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        bNegative = text[pos] == '-';
        ++pos;
    }
    long long value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + (text[pos] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;  // saturated; more digits change nothing
    }
    if (bNegative)
        return static_cast<int>(-value < INT_MIN ? INT_MIN : -value);
    return static_cast<int>(value > INT_MAX ? INT_MAX : value);
}

std::string PortEntryText(int nPort)
{
    return std::string(kPortEntryPrefix) + std::to_string(nPort);
}

int PortOfEntry(std::string_view entry)
{
    return ParseDecimal(entry.substr(std::min(entry.size(), kPortEntryPrefix.size())));
}

std::string SerialSourceText(int nPort)
{
    return "Serial: Port " + std::to_string(nPort);
}

std::string ChosenSerialSourceText(int nPort)
{
    return "Port: " + std::to_string(nPort);
}

std::string TcpIpSourceText(std::string_view address, int nPort)
{
    std::string text = "TCP/IP: ";
    // The address comes from the settings file: a line end in it must not break the label.
    text += plat::PrintableText(std::string(address));
    text += ':';
    text += std::to_string(nPort);
    return text;
}
