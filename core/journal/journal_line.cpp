#include "core/journal/journal_line.h"

#include "platform/local_time.h"
#include "platform/printable_text.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace {

struct EventName {
    JournalEventKind kind;
    const char* name;
};

constexpr EventName kEventNames[] = {
    {JournalEventKind::RunStart, "run start"},
    {JournalEventKind::Warning, "warning"},
    {JournalEventKind::LinkMade, "link made"},
    {JournalEventKind::LinkLost, "link lost"},
    {JournalEventKind::Passing, "passing"},
    {JournalEventKind::RecordSent, "record sent"},
    {JournalEventKind::ShortLap, "short lap"},
    {JournalEventKind::RecordDropped, "record dropped"},
    {JournalEventKind::LineHeld, "line held"},
    {JournalEventKind::LineGone, "line gone"},
    {JournalEventKind::LineBack, "line back"},
    {JournalEventKind::StatusMarks, "status marks"},
    {JournalEventKind::RunStop, "run stop"},
    {JournalEventKind::Error, "error"},
    {JournalEventKind::Dropped, "dropped"},
    {JournalEventKind::JournalOff, "journal off"},
    {JournalEventKind::Retry, "retry"},
    {JournalEventKind::LinkBack, "link back"},
    {JournalEventKind::LinkSilent, "link silent"},
    {JournalEventKind::LinkHeard, "link heard"},
};

std::string Seconds(double value)
{
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    return error == std::errc() ? std::string(text, end) : std::string();
}

/// Free text on one line and in one field: a tab or a line end (of a system message)
/// becomes a blank, any other control character is shown as <xx>, so that a line
/// printed on a terminal or read by a log collector never acts on either.
std::string OneField(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return plat::PrintableText(out);
}

}  // namespace

JournalLocalTime LocalTimeOf(JournalEvent::TimePoint at)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // Floor division, so that a time before 1970 still has 0-999 milliseconds.
    long long seconds = ms / 1000;
    int millisecond = static_cast<int>(ms % 1000);
    if (millisecond < 0) {
        millisecond += 1000;
        --seconds;
    }
    std::tm calendar{};
    JournalLocalTime local;
    plat::LocalCalendar(seconds, calendar, local.nOffsetMinutes);
    local.nYear = calendar.tm_year + 1900;
    local.nMonth = calendar.tm_mon + 1;
    local.nDay = calendar.tm_mday;
    local.nHour = calendar.tm_hour;
    local.nMinute = calendar.tm_min;
    local.nSecond = calendar.tm_sec;
    local.nMillisecond = millisecond;
    return local;
}

const char* JournalEventName(JournalEventKind kind)
{
    for (const EventName& e : kEventNames)
        if (e.kind == kind)
            return e.name;
    return "?";
}

std::string PortText(int port, const std::string& device)
{
    const std::string name = "COM" + std::to_string(port);
    return device.empty() || device == name ? name : name + " (" + device + ")";
}

const char* JournalHeaderLine()
{
    return "time\tUTC offset\tevent\trecord no.\ttransponder\tpassing time (s)\tlap (s)\trecord\tdetail";
}

std::string PrintableRecord(const std::string& record)
{
    std::string out;
    out.reserve(record.size() + 8);
    for (char c : record) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == 0x02) {
            out += "<STX>";
        } else if (byte == 0x03) {
            out += "<ETX>";
        } else if (byte < 0x20 || byte >= 0x7F || byte == '<') {
            // '<' too, so that a record's text reads back unambiguously.
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string DurationText(std::chrono::milliseconds span)
{
    // Integers only through printf: no locale puts a comma in.
    const long long ms = span.count() < 0 ? 0 : static_cast<long long>(span.count());
    char text[48];
    if (ms < 60000)
        std::snprintf(text, sizeof text, "%lld.%lld s", ms / 1000, ms % 1000 / 100);
    else if (ms < 3600000)
        std::snprintf(text, sizeof text, "%lld min %lld s", ms / 60000, ms / 1000 % 60);
    else
        std::snprintf(text, sizeof text, "%lld h %lld min", ms / 3600000, ms / 60000 % 60);
    return text;
}

std::string JournalFileName(const JournalLocalTime& local)
{
    char name[48];
    std::snprintf(name, sizeof name, "%s%04d-%02d-%02d%s", kJournalFilePrefix, local.nYear, local.nMonth, local.nDay,
                  kJournalFileSuffix);
    return name;
}

std::string FormatJournalLine(const JournalEvent& event, const JournalLocalTime& local)
{
    // Integers only through printf: no locale changes how they are written.
    char time[64];
    std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.nYear, local.nMonth, local.nDay,
                  local.nHour, local.nMinute, local.nSecond, local.nMillisecond);
    const int offset = local.nOffsetMinutes < 0 ? -local.nOffsetMinutes : local.nOffsetMinutes;
    char utcOffset[16];
    std::snprintf(utcOffset, sizeof utcOffset, "%c%02d:%02d", local.nOffsetMinutes < 0 ? '-' : '+', offset / 60,
                  offset % 60);

    // The columns a kind fills besides its detail: a passing all of them, a short lap the
    // passing's own, a sent record its number and bytes.
    const bool numbered = event.kind == JournalEventKind::Passing || event.kind == JournalEventKind::RecordSent;
    const bool timed = event.kind == JournalEventKind::Passing || event.kind == JournalEventKind::ShortLap;
    std::string number, transponder, passingTime, lap, record, detail;
    if (numbered) {
        number = std::to_string(event.nRecord);
        record = PrintableRecord(event.strRecord);
    }
    if (timed) {
        transponder = std::to_string(event.nTransponder);
        passingTime = Seconds(event.dPassingTime);
        lap = Seconds(event.dLapSeconds);
    }
    switch (event.kind) {
    case JournalEventKind::StatusMarks: detail = std::to_string(event.nCount); break;
    case JournalEventKind::Dropped: detail = std::to_string(event.nCount) + " " + OneField(event.strDetail); break;
    case JournalEventKind::RunStop:
        detail = "passings " + std::to_string(event.nCount) + ", records sent " + std::to_string(event.nSent)
                 + ", still queued " + std::to_string(event.nQueued);
        if (event.nShortLaps >= 0)
            detail += ", short laps " + std::to_string(event.nShortLaps);
        break;
    default: detail = OneField(event.strDetail); break;
    }

    std::string line;
    line.reserve(96 + record.size() + detail.size());
    line += time;
    line += '\t';
    line += utcOffset;
    line += '\t';
    line += JournalEventName(event.kind);
    for (const std::string* field : {&number, &transponder, &passingTime, &lap, &record, &detail}) {
        line += '\t';
        line += *field;
    }
    return line;
}

JournalEvent PassingEvent(unsigned long nRecord, unsigned nTransponder, double dPassingTime, double dLapSeconds,
                          const std::string& record)
{
    JournalEvent event;
    event.kind = JournalEventKind::Passing;
    event.nRecord = nRecord;
    event.nTransponder = nTransponder;
    event.dPassingTime = dPassingTime;
    event.dLapSeconds = dLapSeconds;
    event.strRecord = record;
    return event;
}
