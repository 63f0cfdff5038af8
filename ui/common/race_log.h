#pragma once
// The race log: the current run's passings as they come (time, transponder, lap, and
// whether the display line took the record or it still waits), the run's counters, the
// link's and the display line's state, what the run was warned of, and whether the
// journal writes. Both windows show it from this one model.
//
// Threading: the model is a journal listener. OnJournalEvent runs on the journal thread
// and only takes the model's lock for a few field updates, so the journal thread never
// waits on a window. The window reads the model on a timer of its own (Update), which
// copies under the same lock only what changed since its last look. Everything else
// runs on the user-interface thread.

#include "core/journal/run_journal.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class CBridgeEngine;

struct RaceLogRow {
    /// The record's number in the run (from 1), which its "record sent" line carries; a
    /// short lap, which has no record, carries the number of the record before it, so
    /// that the rows stay in record order.
    unsigned long nRecord = 0;
    /// As decoded, before it is cut to six digits for the display.
    unsigned nTransponder = 0;
    double dLapSeconds = 0.0;
    /// Local time of the passing as the journal wrote it, "HH:MM:SS.mmm".
    std::string strTime;
    /// The record made for the display, as the journal prints it ("<STX>00012340000000<ETX>").
    std::string strRecord;
    bool bSent = false;
    /// A short lap: below the minimum lap, not sent.
    bool bShortLap = false;
};

enum class RaceLinkState { Idle, Up, Lost, Silent };
enum class RaceLineState { Idle, Good, Held, Gone };

/// The window's copy of the rows: the model brings it up to date at each look.
struct RaceLogRows {
    std::deque<RaceLogRow> rows;
    /// The run these rows belong to; a new run starts the list afresh.
    std::uint64_t nRun = 0;
    /// The model's number of rows.front(), counted since the model began.
    std::uint64_t nFirst = 0;
    /// The first row still waiting (its number as nFirst's); rows before it are sent.
    std::uint64_t nFirstWaiting = 0;
};

/// What changed in a RaceLogRows at one look, for a list that redraws only that.
struct RaceLogChange {
    bool bReset = false;  ///< the list started afresh (a new run)
    std::size_t nDropped = 0;  ///< rows taken from the front (the bound)
    std::size_t nAdded = 0;  ///< rows appended at the end
    std::size_t nFirstChanged = 0;  ///< from this position on (after the drops), rows may have changed
};

struct RaceLogState {
    unsigned long nPassings = 0;
    unsigned long nSent = 0;
    unsigned long nWaiting = 0;
    /// Passings whose lap was below the minimum lap, not sent.
    unsigned long nShortLaps = 0;
    bool bAnyPassing = false;
    /// When the last passing came (the journal's time of it).
    JournalEvent::TimePoint lastPassing{};
    RaceLinkState link = RaceLinkState::Idle;
    std::string
        strLink;  ///< the journal's last word on the link: its source, why it was lost or is silent, the last try
    RaceLineState line = RaceLineState::Idle;
    std::string strLine;  ///< the transmitter port, and why the line is held or gone
    /// The run's warnings and errors as the journal wrote them (newest last, the last
    /// kMaxNotices), and how many came in the run.
    std::vector<std::string> notices;
    unsigned long nNotices = 0;
};

class CRaceLogModel : public IRunJournalListener {
public:
    static constexpr std::size_t kMaxRows = 10000;
    static constexpr std::size_t kMaxNotices = 20;

    explicit CRaceLogModel(std::size_t maxRows = kMaxRows);

    /// Journal thread.
    void OnJournalEvent(const std::string& line, const JournalEvent& event) override;

    /// Brings `rows` up to date and returns the state; says in `change` what changed.
    RaceLogState Update(RaceLogRows& rows, RaceLogChange& change) const;

private:
    mutable std::mutex m_lock;
    const std::size_t m_nMaxRows;
    std::deque<RaceLogRow> m_rows;
    std::uint64_t m_nRun = 0;
    std::uint64_t m_nFirst = 0;
    /// The run's transmitter port as its start named it, for a line that takes records
    /// again after the reason it was held for has passed.
    std::string m_strTransmitter;
    RaceLogState m_state;
};

// ---- what the window shows: the same texts in both windows ---------------------------

enum RaceLogColumn {
    kRaceColTime,
    kRaceColTransponder,
    kRaceColLap,
    kRaceColRecord,
    kRaceColDisplayLine,
    kRaceColumnCount
};

/// A column's title: "Time", "Transponder", "Lap", "Record", "Display line".
const char* RaceLogColumnTitle(int column);
/// A cell's text: "14:03:22.125", "1234", "1:15.043", "<STX>00012341150430<ETX>" (none
/// for a short lap, which makes no record), and whether the display line took the
/// record: "sent", "waiting" or, for a short lap, "short lap".
std::string RaceLogCell(const RaceLogRow& row, int column);
/// "Passings 57   Records sent 55   Waiting 2   Status marks 130   Last passing 3 s ago",
/// with "   Short laps 2" once there are any.
std::string RaceLogCountersText(const RaceLogState& state, unsigned long nStatusMarks, JournalEvent::TimePoint now);
/// "Link: up (192.168.1.50:5100)", "Link: lost (...)", "Link: silent (...)", "Link: no run".
std::string RaceLogLinkText(const RaceLogState& state);
/// "Display line: takes records (COM1 (/dev/ttyS0))", "Display line: held (<port>: <why>)",
/// "... gone ...", "Display line: no run".
std::string RaceLogLineText(const RaceLogState& state);
/// "Journal: <file>" while it writes; "Journal off: <why>" when it does not (no journal
/// at all included).
std::string RaceLogJournalText(const CRunJournal* journal);

/// Why the journal's folder cannot be shown, in the system's words, when it is not there
/// as a folder; empty when it is. Asked before the desktop is, whose own failure for a
/// missing folder may come too late to be told, or with no reason at all.
std::string JournalFolderProblem(const std::string& folder);
/// The second line under TEXT_JOURNAL_FOLDER_NOT_OPENED: the folder, the system's
/// `reason` (empty where it gave none) and what to do. Both lines also go into the
/// journal as an error line, as every message's lines do.
std::string ReportJournalFolderFailure(CRunJournal& journal, const std::string& reason);
