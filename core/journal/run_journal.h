#pragma once
// The journal of every run: what came in, what went out to the display and when, what
// went wrong and why, one line an event in a plain UTF-8 text file a day that any
// spreadsheet opens (tab-separated, a header line first).
//
// Nothing that posts an event waits on the disk: an event goes into a bounded queue
// and one journal thread writes it to the day's file and hands it, formatted and as it
// is, to the listeners. When the queue is full the event is dropped and counted, and
// the count is written. A folder that cannot be written or a full disk turns the
// journal off (it says so once on stderr and to the listeners, and tries again each
// minute); the bridge goes on as before.
//
// Threading contract: the posting functions (RunStart ... StatusMark) may be called
// from any thread and never block on anything but the queue's short lock.
// AddListener, RemoveListener and destruction belong to the thread that owns the
// journal (the user-interface thread). Listeners are called on the journal thread
// only, one event at a time in posting order; a listener must return quickly and
// must never wait for another thread, since the journal thread waits for it. A slow
// listener only delays the journal: the bridge's threads never wait for it, and what
// does not fit the queue meanwhile is counted as dropped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

enum class JournalEventKind {
    RunStart,  ///< a run began: what it uses
    Warning,  ///< something the operator should know at start
    LinkMade,  ///< the data source's link is up
    LinkLost,  ///< the data source's link went down, and why
    Passing,  ///< a passing decoded, with the record made for it
    RecordSent,  ///< the transmitter line took a record's last byte
    LineHeld,  ///< the transmitter line takes nothing
    LineGone,  ///< the transmitter's device failed or went away
    LineBack,  ///< the transmitter line takes records again
    StatusMarks,  ///< how many status marks came since the last such line
    RunStop,  ///< a run ended, with its counts
    Error,  ///< a failure, naming the device or file and the system's reason
    Dropped,  ///< lines that could not be written
    JournalOff,  ///< the journal cannot write its file (never in the file itself)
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
    /// Passing: the transponder number as decoded, before it is cut to six digits.
    unsigned nTransponder = 0;
    /// Passing: the decoder's passing time, seconds.
    double dPassingTime = 0.0;
    /// Passing: the lap, seconds (0 on the transponder's first passing of the run).
    double dLapSeconds = 0.0;
    /// Passing and RecordSent: the record's bytes as they go on the line.
    std::string strRecord;
    /// StatusMarks and Dropped: how many; RunStop: passings of the run.
    unsigned long nCount = 0;
    /// RunStop: records the line took and records still queued.
    unsigned long nSent = 0;
    unsigned long nQueued = 0;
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
/// <ETX> or <xx> (two hex digits), so a line holds nothing but printable text and tabs
/// between fields.
std::string FormatJournalLine(const JournalEvent& event, const JournalLocalTime& local);
/// The event of a passing as CRunJournal::Passing posts it (its time is set on posting).
JournalEvent PassingEvent(unsigned long nRecord, unsigned nTransponder, double dPassingTime, double dLapSeconds,
                          const std::string& record);
/// A record's bytes as the journal shows them.
std::string PrintableRecord(const std::string& record);
/// "journal-YYYY-MM-DD.tsv" for the local date of `local`.
std::string JournalFileName(const JournalLocalTime& local);

/// How the journal names a COM port: "COM3 (/dev/ttyUSB0)", or "COM3" where the device
/// is called so.
std::string PortText(int port, const std::string& device);

/// Where this user's journal lives: $XDG_STATE_HOME/vavizodudod (~/.local/state/vavizodudod
/// when unset) on Linux, %LOCALAPPDATA%\VavizodudOd on Windows. Empty, with the reason
/// in `why`, when the system names no such folder.
std::string DefaultJournalFolder(std::string* why = nullptr);

/// Receives every event after the journal has written it (see the threading contract).
class IRunJournalListener {
public:
    virtual ~IRunJournalListener() = default;
    /// `line` is the event's journal line without its line end.
    virtual void OnJournalEvent(const std::string& line, const JournalEvent& event) = 0;
};

struct RunJournalOptions {
    /// The folder of the day files; made when missing. Empty: the journal is off from the start.
    std::string folder;
    /// Why there is no folder, when `folder` is empty.
    std::string noFolderReason;
    /// The program's version, for the run start line.
    std::string version;
    /// Events that may wait for the journal thread; more are dropped and counted.
    std::size_t queueCapacity = 4096;
    /// Day files older than this are removed ...
    int keepDays = 60;
    /// ... and then the oldest, until all of them together are no larger than this.
    std::uint64_t maxTotalBytes = 100ull * 1024 * 1024;
    /// Where the time comes from; the system clock when empty (tests give their own).
    std::function<JournalEvent::TimePoint()> clock;
    /// The journal's one line on stderr when it goes off; false for tests.
    bool bReportOnStderr = true;
};

/// The journal of this user's runs as the programs keep it: in DefaultJournalFolder (or,
/// without one, off with the reason), stamped with the program's `version`.
RunJournalOptions UserJournalOptions(std::string version);

class CRunJournal {
public:
    /// Starts the journal thread, which makes the folder and opens today's file.
    explicit CRunJournal(RunJournalOptions options);
    /// Writes what is still queued (waiting 3 s at most for the disk) and ends the
    /// journal thread. Listeners are to be removed before.
    ~CRunJournal();
    CRunJournal(const CRunJournal&) = delete;
    CRunJournal& operator=(const CRunJournal&) = delete;

    // ---- posting: any thread, never waits on the disk ----------------------------

    /// Queues `event`; false when the queue was full and it was dropped (and counted).
    bool Post(JournalEvent event);
    /// "run start": `detail` says what the run uses; the program's version is added.
    void RunStart(const std::string& detail);
    void Warning(const std::string& detail);
    void LinkMade(const std::string& detail);
    void LinkLost(const std::string& detail);
    void Passing(unsigned long nRecord, unsigned nTransponder, double dPassingTime, double dLapSeconds,
                 const std::string& record);
    void RecordSent(unsigned long nRecord, const std::string& record);
    void LineHeld(const std::string& detail);
    void LineGone(const std::string& detail);
    void LineBack();
    /// Counts a status mark; the journal writes one line a minute with the count, and
    /// the count so far before a run's stop line.
    void StatusMark();
    void RunStop(unsigned long nPassings, unsigned long nSent, unsigned long nQueued);
    void Error(const std::string& detail);

    // ---- listeners: the owner's thread -------------------------------------------

    void AddListener(IRunJournalListener* listener);
    /// After it returns the listener is not called again, nor in a call.
    void RemoveListener(IRunJournalListener* listener);

    // ---- state: any thread --------------------------------------------------------

    /// The journal writes its file.
    bool IsOn() const;
    /// Why it is off; empty while on.
    std::string OffReason() const;
    /// The folder of the day files.
    const std::string& Folder() const;
    /// The day file written last; empty before the first.
    std::string FilePath() const;
    /// Events dropped because the queue was full, since the journal began.
    unsigned long long DroppedTotal() const;
    /// Waits until every event posted before the call has been written and handed to
    /// the listeners; false after `timeoutMs`.
    bool Flush(unsigned timeoutMs = 10000);

    struct Shared;

private:
    /// Shared with the journal thread, which keeps it alive when the destructor has
    /// to leave it behind on a disk that does not answer.
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
