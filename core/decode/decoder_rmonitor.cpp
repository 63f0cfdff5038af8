#include "core/decode/decoder_rmonitor.h"

#include <string_view>

namespace {

constexpr char kLineEnd = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kRecordMark = '$';
constexpr char kSeparator = ',';
constexpr char kQuote = '"';

// Fields of the records the bridge reads, after the record's name in field 0.
constexpr std::size_t kRegistrationField = 1;
constexpr std::size_t kCompetitorTransponderField = 3;  // $A,"reg","number",transponder,...
constexpr std::size_t kTotalTimeField = 3;  // $J,"reg","lap time","total time"
/// Fields after these are never read, so they are not taken apart; nor is the one
/// between, the $J's lap (the $A's competitor number).
constexpr std::size_t kFieldsRead = 4;
constexpr std::size_t kFieldNotRead = 2;

/// Hours beyond this many digits are no time a race has; they would only overflow.
constexpr std::size_t kMaxHourDigits = 9;
/// Fraction digits beyond these are below any decoder's resolution and are not read.
constexpr std::size_t kMaxFractionDigits = 9;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// A transponder number: decimal digits only, 32 bits.
bool ParseTransponder(const std::string& text, std::uint32_t& number)
{
    if (text.empty())
        return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu)
            return false;
    }
    number = static_cast<std::uint32_t>(value);
    return true;
}

/// Two digits below 60 at `at`.
bool TwoDigitsBelow60(const std::string& text, std::size_t at, unsigned& value)
{
    if (at + 2 > text.size() || !IsDigit(text[at]) || !IsDigit(text[at + 1]))
        return false;
    value = static_cast<unsigned>(text[at] - '0') * 10 + static_cast<unsigned>(text[at + 1] - '0');
    return value < 60;
}

}  // namespace

bool ParseRMonitorTime(const std::string& text, double& seconds)
{
    std::size_t at = 0;
    std::uint64_t hours = 0;
    while (at < text.size() && IsDigit(text[at])) {
        if (at == kMaxHourDigits)
            return false;
        hours = hours * 10 + static_cast<std::uint64_t>(text[at++] - '0');
    }
    unsigned minutes = 0, wholeSeconds = 0;
    if (at == 0 || at >= text.size() || text[at] != ':' || !TwoDigitsBelow60(text, at + 1, minutes))
        return false;
    at += 3;
    if (at >= text.size() || text[at] != ':' || !TwoDigitsBelow60(text, at + 1, wholeSeconds))
        return false;
    at += 3;
    double fraction = 0.0;
    if (at < text.size()) {
        if (text[at] != '.' || at + 1 == text.size())
            return false;
        std::uint64_t digits = 0;
        double scale = 1.0;
        for (std::size_t i = at + 1; i < text.size(); ++i) {
            if (!IsDigit(text[i]))
                return false;
            if (i - at <= kMaxFractionDigits) {
                digits = digits * 10 + static_cast<std::uint64_t>(text[i] - '0');
                scale *= 10.0;
            }
        }
        fraction = static_cast<double>(digits) / scale;
    }
    seconds = static_cast<double>(hours) * 3600.0 + minutes * 60.0 + wholeSeconds + fraction;
    return true;
}

void CRMonitorParser::NewLink()
{
    m_nLine = 0;
    m_bTooLong = false;
}

ParseResult CRMonitorParser::Take(unsigned char byte)
{
    const char c = static_cast<char>(byte);
    if (c != kLineEnd) {
        // One byte more than the bound for a CR before the LF; beyond it the line is
        // no longer kept, only its end is waited for.
        if (m_bTooLong)
            return ParseResult::Nothing();
        if (m_nLine == sizeof m_line) {
            m_bTooLong = true;
            m_nLine = 0;
            return ParseResult::Nothing();
        }
        m_line[m_nLine++] = c;
        return ParseResult::Nothing();
    }
    if (m_nLine > 0 && m_line[m_nLine - 1] == kCarriageReturn)
        --m_nLine;
    if (m_bTooLong || m_nLine > kMaxLine) {
        NewLink();
        m_noteDetail = {static_cast<std::uint32_t>(kMaxLine), 0, {}};
        return ParseResult::Dropped(ParseNote::TooLong);
    }
    const ParseResult r = Line();
    m_nLine = 0;
    return r;
}

ParseResult CRMonitorParser::Line()
{
    if (m_nLine == 0 || m_line[0] != kRecordMark)
        return ParseResult::Nothing();
    // Only $A, $F, $I and $J are read: any other record (most of a feed) goes without
    // being taken apart. A quote may stand in a name too, and then it is taken apart.
    if (m_nLine > 1 && std::string_view("AFIJ\"").find(m_line[1]) == std::string_view::npos)
        return ParseResult::Nothing();

    // Commas inside double quotes belong to the field; the quotes are no part of it.
    if (m_fields.empty())
        m_fields.emplace_back();
    m_fields[0].clear();
    std::size_t count = 1;
    bool quoted = false;
    for (std::size_t at = 0; at < m_nLine; ++at) {
        const char c = m_line[at];
        if (c == kQuote) {
            quoted = !quoted;
        } else if (c == kSeparator && !quoted) {
            if (count == kFieldsRead)
                break;
            if (count == m_fields.size())
                m_fields.emplace_back();
            m_fields[count++].clear();
        } else if (count - 1 != kFieldNotRead) {
            m_fields[count - 1] += c;
        }
    }
    const std::string& record = m_fields[0];

    if (record == "$F")
        return ParseResult::StatusMark();
    if (record == "$I") {
        m_transponders.clear();
        return ParseResult::Nothing();
    }
    if (record == "$A" && count > kRegistrationField) {
        // A later $A replaces the entry; one without a transponder number leaves none.
        std::uint32_t transponder = 0;
        const std::string& registration = m_fields[kRegistrationField];
        if (count <= kCompetitorTransponderField
            || !ParseTransponder(m_fields[kCompetitorTransponderField], transponder))
            m_transponders.erase(registration);
        else if (m_transponders.size() < kMaxRegistrations || m_transponders.count(registration) != 0)
            m_transponders[registration] = transponder;
        return ParseResult::Nothing();
    }
    if (record != "$J" || count <= kRegistrationField)
        return ParseResult::Nothing();

    const std::string& registration = m_fields[kRegistrationField];
    const auto found = m_transponders.find(registration);
    m_noteDetail = {0, 0, registration};
    if (found == m_transponders.end())
        return ParseResult::Dropped(ParseNote::UnknownRegistration);
    // The passing is at the total time; the lap comes from the lap-time table.
    double seconds = 0.0;
    if (count <= kTotalTimeField || !ParseRMonitorTime(m_fields[kTotalTimeField], seconds))
        return ParseResult::Dropped(ParseNote::BadTime);
    return ParseResult::Passing(found->second, seconds);
}
