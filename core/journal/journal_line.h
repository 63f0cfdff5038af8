#pragma once
// One event of the journal and its line: what the bridge tells the journal, the local
// time it is stamped with, and the tab-separated line that the day file and the
// listeners get, with the header line above it and the day file's name.
//
// Threading contract: every function may be called from any thread; none keeps state.

#include <chrono>
#include <string>

enum class JournalEventKind {
    RunStart,  ///< a run began: what it uses
    Warning,  ///< something the operator should know at start
    LinkMade,  ///< the data source's link is up
    LinkLost,  ///< the data source's link went down, and why
    Passing,  ///< a passing decoded, with the record made for it
    ShortLap,  ///< a passing whose lap is below the minimum lap: not sent
    RecordDropped,  ///< decoder records that were wrong or not wanted, and why
    RecordSent,  ///< the transmitter line took a record's last byte
    LineHeld,  ///< the transmitter line takes nothing
    LineGone,  ///< the transmitter's device failed or went away
    LineBack,  ///< the transmitter line takes records again
    StatusMarks,  ///< how many status marks came since the last such line
    RunStop,  ///< a run ended, with its counts
    Error,  ///< a failure, naming the device or file and the system's reason
    Dropped,  ///< lines that could not be written
    JournalOff,  ///< the journal cannot write its file (never in the file itself)
    Retry,  ///< one try to get a lost data source back failed: why, and what to do
    LinkBack,  ///< a lost data source is back: how long it was away, after how many tries
    LinkSilent,  ///< the data source's link is up but has brought no byte for too long
    LinkHeard,  ///< a silent data source sends again
};

/// The text of an event in the journal's "event" column.
const char* JournalEventName(JournalEventKind kind);

struct JournalEvent {
    using TimePoint = std::chrono::system_clock::time_point;

    JournalEventKind kind = JournalEventKind::Warning;
    /// When it happened; the journal's clock stamps an event posted without a time.
    TimePoint at{};
    /// Passing and RecordSent: the record's number in its run, from 1, so that a record
    /// sent can be matched to its passing.
    unsigned long nRecord = 0;
    /// Passing and ShortLap: the transponder number as decoded, before it is cut to six
    /// digits.
    unsigned nTransponder = 0;
    /// Passing and ShortLap: the decoder's passing time, seconds.
    double dPassingTime = 0.0;
    /// Passing and ShortLap: the lap, seconds (0 on the transponder's first passing of
    /// the run).
    double dLapSeconds = 0.0;
    /// Passing and RecordSent: the record's bytes as they go on the line.
    std::string strRecord;
    /// StatusMarks and Dropped: how many; RunStop: passings of the run.
    unsigned long nCount = 0;
    /// RunStop: records the line took and records still queued.
    unsigned long nSent = 0;
    unsigned long nQueued = 0;
    /// RunStop: short laps of a run with a minimum lap; -1 for a run without one.
    long nShortLaps = -1;
    /// Free text: what a run uses, a device and its reason, ...
    std::string strDetail;
};

/// Local time of an event as the journal writes it.
struct JournalLocalTime {
    int nYear = 1970;
    int nMonth = 1;
    int nDay = 1;
    int nHour = 0;
    int nMinute = 0;
    int nSecond = 0;
    int nMillisecond = 0;
    /// Local time minus UTC, in minutes.
    int nOffsetMinutes = 0;
};

/// Local time of `at` with its offset from UTC, to the millisecond, by the system's time
/// zone rules.
JournalLocalTime LocalTimeOf(JournalEvent::TimePoint at);

/// The journal's header line (no line end).
const char* JournalHeaderLine();
/// One event as its journal line (no line end). Locale-independent: numbers always
/// with a decimal point, no grouping. Control bytes in a record are written as <STX>,
/// <ETX> or <xx> (two hex digits); in free text a tab or line end is a blank and any
/// other control character <xx>; so a line holds nothing but printable text and tabs
/// between fields.
std::string FormatJournalLine(const JournalEvent& event, const JournalLocalTime& local);
/// The event of a passing as CRunJournal::Passing posts it (its time is set on posting).
JournalEvent PassingEvent(unsigned long nRecord, unsigned nTransponder, double dPassingTime, double dLapSeconds,
                          const std::string& record);
/// A record's bytes as the journal shows them.
std::string PrintableRecord(const std::string& record);
/// A span as the journal's texts give it, without a locale: "0.8 s", "40.3 s", "2 min 5 s",
/// "1 h 2 min".
std::string DurationText(std::chrono::milliseconds span);
/// The day file's name: "journal-YYYY-MM-DD.tsv" for the local date of `local`.
inline constexpr char kJournalFilePrefix[] = "journal-";
inline constexpr char kJournalFileSuffix[] = ".tsv";
std::string JournalFileName(const JournalLocalTime& local);

/// How the journal names a COM port: "COM3 (/dev/ttyUSB0)", or "COM3" where the device
/// is called so.
std::string PortText(int port, const std::string& device);
