#pragma once
// The journal of every run: what came in, what went out to the display and when, what
// went wrong and why, one line an event in a plain UTF-8 text file a day that any
// spreadsheet opens (tab-separated, a header line first).
//
// Nothing that posts an event waits on the disk: an event goes into a bounded queue
// and one journal thread writes it to the day's file and hands it, formatted and as it
// is, to the listeners. When the queue is full the event is dropped and counted, and
// the count is written. A folder that cannot be written or a full disk turns the
// journal off: it says so once on stderr and to the listeners, and not again until
// lines reach the file again, however many of its tries (one a minute) fail meanwhile;
// then one line says how many lines the file is missing. The bridge goes on as before.
// The day file is opened by its name only, never through a link, and one removed or
// replaced while it is written is made again (and that is said in it).
//
// This is the queue and its thread; an event's line is made in journal_line.h, and the
// day files, with which of them stay, are kept in day_files.h.
//
// Threading contract: the posting functions (RunStart ... StatusMark) may be called
// from any thread and never block on anything but the queue's short lock.
// AddListener, RemoveListener and destruction belong to the thread that owns the
// journal (the user-interface thread). Listeners are called on the journal thread
// only, one event at a time in posting order; a listener must return quickly and
// must never wait for another thread, since the journal thread waits for it. A slow
// listener only delays the journal: the bridge's threads never wait for it, and what
// does not fit the queue meanwhile is counted as dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/journal/journal_line.h"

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
    /// The journal's one line on stderr when it goes off (plat::SayOnStderr); false for tests.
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
    /// "retry": a try to get a lost link back failed; `detail` names the device or
    /// address, the cause and what to do.
    void Retry(const std::string& detail);
    /// "link back": the lost link is back, `detail` saying after how long and how many tries.
    void LinkBack(const std::string& detail);
    /// "link silent" and "link heard": the link stays up but brings nothing, and then
    /// brings bytes again.
    void LinkSilent(const std::string& detail);
    void LinkHeard(const std::string& detail);
    void Passing(unsigned long nRecord, unsigned nTransponder, double dPassingTime, double dLapSeconds,
                 const std::string& record);
    void RecordSent(unsigned long nRecord, const std::string& record);
    /// "short lap": a passing whose lap is below the minimum, not sent; `detail` says
    /// the minimum.
    void ShortLap(unsigned nTransponder, double dPassingTime, double dLapSeconds, const std::string& detail);
    /// "record dropped": what the decoder sent that was not taken, and why.
    void RecordDropped(const std::string& detail);
    void LineHeld(const std::string& detail);
    void LineGone(const std::string& detail);
    /// `detail` names the port, how long the line was held or gone and how many records
    /// waited for it.
    void LineBack(const std::string& detail = {});
    /// Counts a status mark; the journal writes one line a minute with the count, and
    /// the count so far before a run's stop line.
    void StatusMark();
    /// `nShortLaps` -1 for a run without a minimum lap.
    void RunStop(unsigned long nPassings, unsigned long nSent, unsigned long nQueued, long nShortLaps = -1);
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
