#include "ui/common/dialog_text.h"

#include "core/run/run_settings.h"
#include "platform/printable_text.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

// The number follows "Com ".
constexpr std::string_view kPortEntryPrefix = "Com ";

// The minimum lap's dialog takes what the settings take, to the millisecond.
constexpr int kMinLapHighestSeconds = kMinLapMsHighest / 1000;
constexpr int kMinLapDecimals = 3;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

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

std::string MinLapSecondsText(int nMs)
{
    // Integers only: no locale puts a comma in.
    char text[32];
    std::snprintf(text, sizeof text, "%d.%03d", nMs / 1000, nMs % 1000);
    return text;
}

bool ParseMinLapSeconds(std::string_view text, int& nMs)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    long long seconds = 0;
    int decimals = 0;
    long long thousandths = 0;
    bool point = false;
    bool digits = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits = true;
            if (!point) {
                seconds = seconds * 10 + (c - '0');
                if (seconds > kMinLapHighestSeconds)
                    return false;
            } else if (++decimals > kMinLapDecimals) {
                return false;
            } else {
                thousandths = thousandths * 10 + (c - '0');
            }
        } else if ((c == '.' || c == ',') && !point) {
            // A desktop with a decimal comma types one.
            point = true;
        } else {
            return false;
        }
    }
    if (!digits && point)
        return false;
    for (; decimals < kMinLapDecimals; ++decimals)
        thousandths *= 10;
    const long long ms = seconds * 1000 + thousandths;
    if (ms > kMinLapMsHighest)
        return false;
    nMs = static_cast<int>(ms);
    return true;
}
