#include "tools/tx_monitor/lap_record_parser.h"

#include "tools/common/tool_io.h"

namespace {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
// Room for far more minute digits than any lap has; a longer run without ETX is
// not a record any more, and keeping it would let a stuck line grow without end.
constexpr std::size_t kLongestRecord = 32;
constexpr std::size_t kTransponderDigits = 7;
constexpr std::size_t kShortestLap = 7;

MonitorLine Fault(const std::string& why, const std::string& bytes)
{
    return {true, "MALFORMED: " + why + ": " + HexBytes(bytes), bytes};
}

}  // namespace

MonitorLine ReadLapRecord(const std::string& record)
{
    if (record.size() < 2 || record.front() != kStx || record.back() != kEtx)
        return Fault("not framed by STX and ETX", record);
    const std::string digits = record.substr(1, record.size() - 2);
    for (char c : digits)
        if (c < '0' || c > '9')
            return Fault("non-digit in record", record);
    if (digits.size() < kTransponderDigits + kShortestLap)
        return Fault("too short (" + std::to_string(digits.size()) + " digits, at least "
                         + std::to_string(kTransponderDigits + kShortestLap) + " needed)",
                     record);
    const std::string transponder = digits.substr(0, kTransponderDigits);
    const std::string lap = digits.substr(kTransponderDigits);
    const std::string minutes = lap.substr(0, lap.size() - 6);
    const std::string seconds = lap.substr(lap.size() - 6, 2);
    const std::string fraction = lap.substr(lap.size() - 4);
    // The bridge sends numbers below 1000000 only.
    if (transponder[0] != '0')
        return Fault("transponder above 999999", record);
    // Minutes are printed without padding, so a leading zero means the fields have
    // shifted, as when a fraction grew a fifth digit.
    if (minutes.size() > 1 && minutes[0] == '0')
        return Fault("minutes with a leading zero", record);
    if (seconds[0] > '5')
        return Fault("seconds above 59", record);
    return {false, "transponder " + transponder + "  lap " + minutes + ":" + seconds + "." + fraction, record};
}

void CLapRecordParser::Feed(const char* data, std::size_t size, std::vector<MonitorLine>& out)
{
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == kStx) {
            if (m_inRecord)
                Complain("record cut by a new STX", out);
            else if (!m_pending.empty())
                Complain("garbage between records", out);
            m_pending.assign(1, c);
            m_inRecord = true;
            continue;
        }
        m_pending += c;
        if (c == kEtx) {
            if (m_inRecord)
                out.push_back(ReadLapRecord(m_pending));
            else
                out.push_back(Fault("missing STX", m_pending));
            m_pending.clear();
            m_inRecord = false;
        } else if (m_pending.size() >= kLongestRecord) {
            Complain(m_inRecord ? "too long without ETX" : "garbage between records", out);
        }
    }
}

void CLapRecordParser::Flush(std::vector<MonitorLine>& out)
{
    if (!m_pending.empty())
        Complain(m_inRecord ? "no ETX" : "garbage between records", out);
}

void CLapRecordParser::Complain(const std::string& why, std::vector<MonitorLine>& out)
{
    out.push_back(Fault(why, m_pending));
    m_pending.clear();
    m_inRecord = false;
}

std::string FormatMonitorLine(const MonitorLine& line, bool raw)
{
    if (!raw || line.malformed)
        return line.text;
    return line.text + "  [" + HexBytes(line.bytes) + "]";
}
