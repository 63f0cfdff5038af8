#pragma once
// Reads the lap display's byte stream: STX, seven digits of transponder number, the
// lap as minutes, two digits of seconds and four of ten-thousandths, ETX.

#include <cstddef>
#include <string>
#include <vector>

/// One printed line: a record as a person reads it, or a loud complaint.
struct MonitorLine {
    bool malformed = false;
    std::string text;  ///< "transponder 0001234  lap 1:01.2500" or "MALFORMED: <why>: <hex>"
    std::string bytes;  ///< the bytes the line is about
};

/// Checks one framed record (STX ... ETX) and words it.
MonitorLine ReadLapRecord(const std::string& record);

/// Splits a byte stream into records and complaints. Bytes may arrive in any pieces.
class CLapRecordParser {
public:
    /// Appends a line for each record or fault completed by `size` more bytes.
    void Feed(const char* data, std::size_t size, std::vector<MonitorLine>& out);
    /// Reports what is pending (a record without its ETX, or stray bytes), for when
    /// the line went quiet or the writer closed the port.
    void Flush(std::vector<MonitorLine>& out);
    bool HasPending() const { return !m_pending.empty(); }

private:
    void Complain(const std::string& why, std::vector<MonitorLine>& out);

    bool m_inRecord = false;  ///< m_pending starts with STX
    std::string m_pending;
};

/// The line as printed; `raw` adds the bytes in hex to a record's line.
std::string FormatMonitorLine(const MonitorLine& line, bool raw);
