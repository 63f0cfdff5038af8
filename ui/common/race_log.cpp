#include "ui/common/race_log.h"

#include "core/run/message_detail.h"
#include "ui/common/resource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// "YYYY-MM-DD HH:MM:SS.mmm" at the start of a journal line: the clock time is enough in a
// list of one run.
std::string ClockTimeOf(const std::string& line)
{
    const std::size_t tab = line.find('\t');
    const std::string stamp = line.substr(0, tab);
    return stamp.size() > 11 ? stamp.substr(11) : stamp;
}

// The part of a run start's detail that names the transmitter: "transmitter COM1 (/dev/ttyS0)".
std::string TransmitterOf(const std::string& runStart)
{
    const std::size_t from = runStart.find("transmitter ");
    if (from == std::string::npos)
        return {};
    const std::size_t begin = from + sizeof "transmitter " - 1;
    return runStart.substr(begin, runStart.find(';', begin) - begin);
}

}  // namespace

CRaceLogModel::CRaceLogModel(std::size_t maxRows) : m_nMaxRows(maxRows > 0 ? maxRows : 1)
{
}

void CRaceLogModel::OnJournalEvent(const std::string& line, const JournalEvent& event)
{
    // Built before the lock, so the lock is held for the few updates only.
    RaceLogRow row;
    std::string notice;
    if (event.kind == JournalEventKind::Passing || event.kind == JournalEventKind::ShortLap) {
        row.nRecord = event.nRecord;
        row.nTransponder = event.nTransponder;
        row.dLapSeconds = event.dLapSeconds;
        row.strTime = ClockTimeOf(line);
        row.strRecord = PrintableRecord(event.strRecord);
        row.bShortLap = event.kind == JournalEventKind::ShortLap;
    } else if (event.kind == JournalEventKind::Warning || event.kind == JournalEventKind::Error
               || event.kind == JournalEventKind::RecordDropped) {
        notice = ClockTimeOf(line) + "  " + event.strDetail;
    }

    std::lock_guard<std::mutex> lock(m_lock);
    RaceLogState& state = m_state;
    switch (event.kind) {
    case JournalEventKind::RunStart:
        // A new run: its own list and counters.
        m_nFirst += m_rows.size();
        m_rows.clear();
        ++m_nRun;
        state = RaceLogState();
        state.link = RaceLinkState::Up;
        state.line = RaceLineState::Good;
        m_strTransmitter = TransmitterOf(event.strDetail);
        state.strLine = m_strTransmitter;
        break;
    case JournalEventKind::Passing:
        if (m_rows.size() >= m_nMaxRows) {
            m_rows.pop_front();
            ++m_nFirst;
        }
        m_rows.push_back(std::move(row));
        ++state.nPassings;
        ++state.nWaiting;
        state.bAnyPassing = true;
        state.lastPassing = event.at;
        break;
    case JournalEventKind::ShortLap:
        if (m_rows.size() >= m_nMaxRows) {
            m_rows.pop_front();
            ++m_nFirst;
        }
        // After the passing before it, in record order.
        row.nRecord = m_rows.empty() ? 0 : m_rows.back().nRecord;
        m_rows.push_back(std::move(row));
        ++state.nShortLaps;
        break;
    case JournalEventKind::RecordSent: {
        ++state.nSent;
        if (state.nWaiting > 0)
            --state.nWaiting;
        // Rows are in record order within a run; a row already beyond the bound is not shown.
        const auto found = std::lower_bound(m_rows.begin(), m_rows.end(), event.nRecord,
                                            [](const RaceLogRow& r, unsigned long n) { return r.nRecord < n; });
        if (found != m_rows.end() && found->nRecord == event.nRecord)
            found->bSent = true;
        break;
    }
    // A link or line that changes shows what the journal said of it.
    case JournalEventKind::LinkMade:
    case JournalEventKind::LinkBack:
    case JournalEventKind::LinkHeard:
        state.link = RaceLinkState::Up;
        state.strLink = event.strDetail;
        break;
    case JournalEventKind::LinkLost:
    case JournalEventKind::Retry:
        state.link = RaceLinkState::Lost;
        state.strLink = event.strDetail;
        break;
    case JournalEventKind::LinkSilent:
        state.link = RaceLinkState::Silent;
        state.strLink = event.strDetail;
        break;
    case JournalEventKind::LineHeld:
    case JournalEventKind::LineGone:
        state.line = event.kind == JournalEventKind::LineHeld ? RaceLineState::Held : RaceLineState::Gone;
        state.strLine = event.strDetail;
        break;
    case JournalEventKind::LineBack:
        // Why the line was held or gone is no longer true; how long it was away is told.
        state.line = RaceLineState::Good;
        state.strLine = event.strDetail.empty() ? m_strTransmitter : event.strDetail;
        break;
    case JournalEventKind::RunStop:
        // The list stays for a look after the race; what was still queued never went out.
        state.link = RaceLinkState::Idle;
        state.line = RaceLineState::Idle;
        state.nWaiting = event.nQueued;
        break;
    case JournalEventKind::Warning:
    case JournalEventKind::Error:
    case JournalEventKind::RecordDropped:
        if (state.notices.size() >= kMaxNotices)
            state.notices.erase(state.notices.begin());
        state.notices.push_back(std::move(notice));
        ++state.nNotices;
        break;
    default: break;
    }
}

RaceLogState CRaceLogModel::Update(RaceLogRows& rows, RaceLogChange& change) const
{
    change = RaceLogChange();
    std::lock_guard<std::mutex> lock(m_lock);
    if (rows.nRun != m_nRun) {
        change.bReset = true;
        rows.rows.clear();
        rows.nRun = m_nRun;
        rows.nFirst = m_nFirst;
        rows.nFirstWaiting = m_nFirst;
    }
    // Rows the model let go of at its bound go from the window's list too.
    while (rows.nFirst < m_nFirst && !rows.rows.empty()) {
        rows.rows.pop_front();
        ++rows.nFirst;
        ++change.nDropped;
    }
    if (rows.rows.empty())
        rows.nFirst = m_nFirst;
    rows.nFirstWaiting = std::max(rows.nFirstWaiting, rows.nFirst);

    // Records go out in order, so only the rows from the first waiting one can change.
    const std::size_t firstChanged = static_cast<std::size_t>(rows.nFirstWaiting - rows.nFirst);
    for (std::size_t i = firstChanged; i < rows.rows.size(); ++i)
        rows.rows[i].bSent = m_rows[static_cast<std::size_t>(rows.nFirst - m_nFirst) + i].bSent;
    const std::uint64_t end = m_nFirst + m_rows.size();
    for (std::uint64_t n = rows.nFirst + rows.rows.size(); n < end; ++n) {
        rows.rows.push_back(m_rows[static_cast<std::size_t>(n - m_nFirst)]);
        ++change.nAdded;
    }
    while (rows.nFirstWaiting < rows.nFirst + rows.rows.size()
           && (rows.rows[static_cast<std::size_t>(rows.nFirstWaiting - rows.nFirst)].bSent
               || rows.rows[static_cast<std::size_t>(rows.nFirstWaiting - rows.nFirst)].bShortLap))
        ++rows.nFirstWaiting;
    change.nFirstChanged = firstChanged;
    return m_state;
}

// ---- texts ---------------------------------------------------------------------------

const char* RaceLogColumnTitle(int column)
{
    switch (column) {
    case kRaceColTime: return "Time";
    case kRaceColTransponder: return "Transponder";
    case kRaceColLap: return "Lap";
    case kRaceColRecord: return "Record";
    case kRaceColDisplayLine: return "Display line";
    default: return "";
    }
}

std::string RaceLogCell(const RaceLogRow& row, int column)
{
    switch (column) {
    case kRaceColTime: return row.strTime;
    case kRaceColTransponder: return std::to_string(row.nTransponder);
    case kRaceColLap: {
        // A transponder's first passing of the run has no lap; a short lap shows what it
        // was, 0 for a detection at the very same time.
        if (row.dLapSeconds <= 0.0 && !row.bShortLap)
            return "first";
        // Whole milliseconds, printed as integers: no locale puts a comma in.
        const long long ms = std::llround(row.dLapSeconds * 1000.0);
        char text[48];
        if (ms >= 60000)
            std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
        else
            std::snprintf(text, sizeof text, "%lld.%03lld", ms / 1000, ms % 1000);
        return text;
    }
    case kRaceColRecord: return row.strRecord;
    case kRaceColDisplayLine: return row.bShortLap ? "short lap" : row.bSent ? "sent" : "waiting";
    default: return {};
    }
}

std::string RaceLogCountersText(const RaceLogState& state, unsigned long nStatusMarks, JournalEvent::TimePoint now)
{
    std::string text = "Passings " + std::to_string(state.nPassings) + "   Records sent " + std::to_string(state.nSent)
                       + "   Waiting " + std::to_string(state.nWaiting) + "   Status marks "
                       + std::to_string(nStatusMarks) + "   Last passing ";
    if (!state.bAnyPassing) {
        text += "none yet";
    } else {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - state.lastPassing).count();
        text += std::to_string(seconds < 0 ? 0 : seconds) + " s ago";
    }
    if (state.nShortLaps > 0)
        text += "   Short laps " + std::to_string(state.nShortLaps);
    return text;
}

std::string RaceLogLinkText(const RaceLogState& state)
{
    switch (state.link) {
    case RaceLinkState::Up: return "Link: up (" + state.strLink + ")";
    case RaceLinkState::Lost: return "Link: lost (" + state.strLink + ")";
    case RaceLinkState::Silent: return "Link: silent (" + state.strLink + ")";
    default: return "Link: no run";
    }
}

std::string RaceLogLineText(const RaceLogState& state)
{
    switch (state.line) {
    case RaceLineState::Good:
        return state.strLine.empty() ? "Display line: takes records"
                                     : "Display line: takes records (" + state.strLine + ")";
    case RaceLineState::Held: return "Display line: held (" + state.strLine + ")";
    case RaceLineState::Gone: return "Display line: gone (" + state.strLine + ")";
    default: return "Display line: no run";
    }
}

std::string RaceLogJournalText(const CRunJournal* journal)
{
    if (journal == nullptr)
        return "Journal off: this window has no journal";
    if (!journal->IsOn())
        return "Journal off: " + journal->OffReason();
    const std::string file = journal->FilePath();
    return "Journal: " + (file.empty() ? journal->Folder() : file);
}

std::string JournalFolderProblem(const std::string& folder)
{
    std::error_code error;
    // The journal's paths are UTF-8 on every system.
    const std::filesystem::file_status status = std::filesystem::status(std::filesystem::u8path(folder), error);
    if (error)
        return error.message();
    return std::filesystem::is_directory(status) ? std::string() : "not a folder";
}

std::string ReportJournalFolderFailure(CRunJournal& journal, const std::string& reason)
{
#ifdef _WIN32
    const char* const where = "Paste it into the Explorer's address bar to open it";
#else
    const char* const where = "Open it from a file manager";
#endif
    // What the operator needs to know beyond the window: whether the journal is kept.
    const std::string then = journal.IsOn() ? "; the journal goes on being written."
                                            : ". The journal is off; this window's journal line says why.";
    std::string detail = "journal folder " + journal.Folder();
    if (!reason.empty())
        detail += ": " + ReasonPhrase(reason);
    detail += ". " + std::string(where) + then;
    journal.Error(std::string(TEXT_JOURNAL_FOLDER_NOT_OPENED) + " " + detail);
    return detail;
}
