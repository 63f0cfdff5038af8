#include "core/journal/run_journal.h"

#include "core/journal/day_files.h"
#include "platform/program_lines.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::system_clock;

/// How long the journal thread lets lines gather after the first of a batch. A passing's
/// lines come from the reader and then the writer within a few milliseconds, while the
/// writer hands the record to the line: the journal's own work waits until they are done
/// rather than taking a core from them. Well under the second a crash may lose.
constexpr auto kGather = std::chrono::milliseconds(100);
/// A minute's status marks make one line, counted from the first mark of the minute.
constexpr auto kStatusPeriod = std::chrono::minutes(1);
constexpr auto kRetryPeriod = std::chrono::minutes(1);
/// How long the destructor waits for the last lines to reach a disk that hangs.
constexpr auto kCloseBound = std::chrono::seconds(3);

}  // namespace

RunJournalOptions UserJournalOptions(std::string version)
{
    RunJournalOptions options;
    options.folder = DefaultJournalFolder(&options.noFolderReason);
    options.version = std::move(version);
    return options;
}

// ---- the journal ----------------------------------------------------------------------

struct CRunJournal::Shared {
    explicit Shared(RunJournalOptions o)
        : options(std::move(o)), days(options.folder, options.keepDays, options.maxTotalBytes)
    {
        if (!options.clock)
            options.clock = [] { return Clock::now(); };
    }

    void Run();

    // What the journal thread does with one event, and its helpers: journal thread only.
    void Handle(const JournalEvent& event);
    void Write(const std::string& line, const JournalLocalTime& local, unsigned long weight);
    bool OpenDay(const JournalLocalTime& local);
    void FlushFile();
    void LookAtTheFile();
    void Lost(const CJournalDayFiles::Flushed& flushed, const std::string& why);
    void GoOff(const std::string& reason);
    void TryAgain(Clock::time_point now);
    void WriteStatusMarks(Clock::time_point at);
    void Tell(const std::string& line, const JournalEvent& event);

    RunJournalOptions options;

    // The queue, and what the journal thread is asked to do.
    std::mutex queueLock;
    std::condition_variable wake;
    std::deque<JournalEvent> queue;
    unsigned long long posted = 0;
    unsigned long droppedUnwritten = 0;
    unsigned long long droppedTotal = 0;
    bool stopping = false;
    bool lookNow = false;

    // What the journal thread has done.
    std::mutex doneLock;
    std::condition_variable doneChanged;
    unsigned long long handled = 0;
    unsigned long long cycles = 0;
    bool finished = false;

    std::atomic<unsigned long> statusMarks{0};

    std::mutex listenerLock;
    std::vector<IRunJournalListener*> listeners;

    mutable std::mutex stateLock;
    bool off = false;
    std::string offReason;
    std::string filePath;

    // The journal thread's own.
    CJournalDayFiles days;
    /// The day file is open and lines go to it; while off, to nowhere but the count.
    bool writing = false;
    /// Lines that are not in the file, to be said once it takes lines again.
    unsigned long lostWhileOff = 0;
    Clock::time_point nextRetry{};
    /// Status marks are being counted, and their line is due at nextStatusLine.
    bool statusCounting = false;
    Clock::time_point nextStatusLine{};
};

void CRunJournal::Shared::Run()
{
    const Clock::time_point begun = options.clock();
    std::string why;
    if (options.folder.empty())
        GoOff(options.noFolderReason.empty() ? "no folder for the journal" : options.noFolderReason);
    else if (!days.MakeFolder(why))
        GoOff(why);
    else
        OpenDay(LocalTimeOf(begun));

    for (;;) {
        std::deque<JournalEvent> batch;
        unsigned long dropped = 0;
        bool stop = false;
        {
            // Each batch reaches the file before the thread waits again, so with nothing
            // queued it has nothing to do but the minute's status marks and, while off,
            // the next try: it sleeps until then, or until woken. An idle bridge costs
            // the journal no wake-ups.
            const Clock::time_point now = options.clock();
            if (!statusCounting && statusMarks.load() > 0) {
                statusCounting = true;
                nextStatusLine = now + kStatusPeriod;
            }
            Clock::duration timeout = Clock::duration::max();
            if (statusCounting)
                timeout = std::min(timeout, nextStatusLine - now);
            if (!writing)
                timeout = std::min(timeout, nextRetry - now);
            std::unique_lock<std::mutex> lock(queueLock);
            const auto ready = [this] { return !queue.empty() || stopping || lookNow; };
            if (timeout == Clock::duration::max())
                wake.wait(lock, ready);
            else if (timeout > Clock::duration::zero())
                wake.wait_for(lock, timeout, ready);
            if (!queue.empty() && !stopping && !lookNow)
                wake.wait_for(lock, kGather, [this] { return stopping || lookNow; });
            batch.swap(queue);
            dropped = std::exchange(droppedUnwritten, 0);
            stop = stopping;
            lookNow = false;
        }

        if (!batch.empty())
            LookAtTheFile();
        for (const JournalEvent& event : batch)
            Handle(event);
        if (dropped > 0) {
            JournalEvent event;
            event.kind = JournalEventKind::Dropped;
            event.at = options.clock();
            event.nCount = dropped;
            event.strDetail = "lines dropped: the journal could not keep up";
            Handle(event);
        }
        const Clock::time_point now = options.clock();
        if (statusCounting && now >= nextStatusLine)
            WriteStatusMarks(now);
        if (!writing && now >= nextRetry)
            TryAgain(now);
        FlushFile();

        {
            std::lock_guard<std::mutex> lock(doneLock);
            handled += batch.size();
            ++cycles;
        }
        doneChanged.notify_all();
        if (stop && batch.empty())
            break;
    }

    WriteStatusMarks(options.clock());
    FlushFile();
    days.Close();
    {
        std::lock_guard<std::mutex> lock(doneLock);
        finished = true;
    }
    doneChanged.notify_all();
}

void CRunJournal::Shared::Handle(const JournalEvent& event)
{
    // The marks counted so far belong before the run's end.
    if (event.kind == JournalEventKind::RunStop)
        WriteStatusMarks(event.at);
    const JournalLocalTime local = LocalTimeOf(event.at);
    const std::string line = FormatJournalLine(event, local);
    // A line about lost lines that is lost itself hands its count on.
    Write(line, local, event.kind == JournalEventKind::Dropped ? event.nCount : 1);
    Tell(line, event);
}

void CRunJournal::Shared::WriteStatusMarks(Clock::time_point at)
{
    statusCounting = false;
    const unsigned long count = statusMarks.exchange(0);
    if (count == 0)
        return;
    JournalEvent event;
    event.kind = JournalEventKind::StatusMarks;
    event.at = at;
    event.nCount = count;
    const JournalLocalTime local = LocalTimeOf(at);
    const std::string line = FormatJournalLine(event, local);
    Write(line, local, 1);
    Tell(line, event);
}

void CRunJournal::Shared::Tell(const std::string& line, const JournalEvent& event)
{
    std::lock_guard<std::mutex> lock(listenerLock);
    for (IRunJournalListener* listener : listeners)
        listener->OnJournalEvent(line, event);
}

void CRunJournal::Shared::Write(const std::string& line, const JournalLocalTime& local, unsigned long weight)
{
    // A new day, a new file: each line goes to the file of its own day.
    if (writing && !days.IsOpenFor(local))
        OpenDay(local);
    if (!writing) {
        lostWhileOff += weight;
        return;
    }
    CJournalDayFiles::Flushed flushed;
    std::string why;
    if (!days.Add(line, weight, flushed, why))
        Lost(flushed, why);
}

void CRunJournal::Shared::FlushFile()
{
    CJournalDayFiles::Flushed flushed;
    std::string why;
    if (!days.Flush(flushed, why)) {
        Lost(flushed, why);
        return;
    }
    if (flushed.nWritten == 0)
        return;
    // Lines reach the file again: the journal is back, and may say so when it next goes off.
    std::lock_guard<std::mutex> lock(stateLock);
    off = false;
    offReason.clear();
}

void CRunJournal::Shared::Lost(const CJournalDayFiles::Flushed& flushed, const std::string& why)
{
    lostWhileOff += flushed.nLost;
    GoOff(why);
}

// A day file removed while it is written (by hand, by a cleaner) would take every later
// line with it unseen, and one replaced by another file would take them elsewhere: the
// name is looked at before each batch, and the file made again where it is gone.
void CRunJournal::Shared::LookAtTheFile()
{
    if (!writing)
        return;
    const plat::files::Named named = days.WhatIsNamed();
    if (named == plat::files::Named::same)
        return;
    FlushFile();
    if (!writing)
        return;
    const std::string path = days.Path();
    std::string why;
    if (!days.Reopen(why)) {
        GoOff(why);
        return;
    }
    FlushFile();
    JournalEvent event;
    event.kind = JournalEventKind::Error;
    event.at = options.clock();
    event.strDetail = named == plat::files::Named::nothing
                          ? "journal file " + path
                                + ": removed while the journal wrote it; made again, and the lines before are gone "
                                  "with the removed file"
                          : "journal file " + path
                                + ": another file took its place while the journal wrote it; the journal goes on in "
                                  "that one";
    Handle(event);
}

bool CRunJournal::Shared::OpenDay(const JournalLocalTime& local)
{
    FlushFile();
    std::string why;
    const bool opened = days.Open(local, why);
    {
        std::lock_guard<std::mutex> lock(stateLock);
        filePath = days.Path();
    }
    if (!opened) {
        GoOff(why);
        return false;
    }
    writing = true;
    // A new file's header goes out at once: a disk without room is known now.
    FlushFile();
    return writing;
}

void CRunJournal::Shared::GoOff(const std::string& reason)
{
    days.Close();
    writing = false;
    bool wasOff = false;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        wasOff = std::exchange(off, true);
        offReason = reason;
    }
    nextRetry = options.clock() + kRetryPeriod;
    // Said once when it goes off, and not again until lines have reached the file
    // again: a disk that stays full fails every try.
    if (wasOff)
        return;
    if (options.bReportOnStderr)
        plat::SayOnStderr("VavizodudOd: the journal is off: " + reason);
    JournalEvent event;
    event.kind = JournalEventKind::JournalOff;
    event.at = options.clock();
    event.strDetail = reason;
    Tell(FormatJournalLine(event, LocalTimeOf(event.at)), event);
}

void CRunJournal::Shared::TryAgain(Clock::time_point now)
{
    nextRetry = now + kRetryPeriod;
    std::string why;
    if (options.folder.empty() || !days.MakeFolder(why)) {
        if (!options.folder.empty()) {
            std::lock_guard<std::mutex> lock(stateLock);
            offReason = why;
        }
        return;
    }
    std::string reason;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        reason = offReason;
    }
    if (!OpenDay(LocalTimeOf(now)) || lostWhileOff == 0)
        return;
    JournalEvent event;
    event.kind = JournalEventKind::Dropped;
    event.at = now;
    event.nCount = std::exchange(lostWhileOff, 0ul);
    event.strDetail = "lines not written while the journal was off: " + reason;
    const JournalLocalTime local = LocalTimeOf(now);
    const std::string line = FormatJournalLine(event, local);
    Write(line, local, event.nCount);
    // Out now, so that a disk still full hands the count back before anything else is
    // added; the listeners hear of it once it is in the file, not at every try.
    FlushFile();
    if (writing)
        Tell(line, event);
}

// ---- the owner's side -------------------------------------------------------------------

CRunJournal::CRunJournal(RunJournalOptions options) : m_shared(std::make_shared<Shared>(std::move(options)))
{
    std::shared_ptr<Shared> shared = m_shared;
    m_thread = std::thread([shared] { shared->Run(); });
}

CRunJournal::~CRunJournal()
{
    {
        std::lock_guard<std::mutex> lock(m_shared->queueLock);
        m_shared->stopping = true;
    }
    m_shared->wake.notify_all();
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(m_shared->doneLock);
        finished = m_shared->doneChanged.wait_for(lock, kCloseBound, [this] { return m_shared->finished; });
    }
    if (finished) {
        m_thread.join();
        return;
    }
    // The disk does not answer: the thread keeps what it needs and ends with the process.
    {
        std::lock_guard<std::mutex> lock(m_shared->listenerLock);
        m_shared->listeners.clear();
    }
    m_thread.detach();
}

bool CRunJournal::Post(JournalEvent event)
{
    if (event.at == JournalEvent::TimePoint{})
        event.at = m_shared->options.clock();
    bool wakeUp = false;
    {
        std::lock_guard<std::mutex> lock(m_shared->queueLock);
        if (m_shared->queue.size() >= m_shared->options.queueCapacity) {
            ++m_shared->droppedUnwritten;
            ++m_shared->droppedTotal;
            return false;
        }
        // Only the first line of a batch wakes the journal thread; it gathers the rest.
        wakeUp = m_shared->queue.empty();
        m_shared->queue.push_back(std::move(event));
        ++m_shared->posted;
    }
    if (wakeUp)
        m_shared->wake.notify_one();
    return true;
}

namespace {

JournalEvent Event(JournalEventKind kind, std::string detail = {})
{
    JournalEvent event;
    event.kind = kind;
    event.strDetail = std::move(detail);
    return event;
}

}  // namespace

void CRunJournal::RunStart(const std::string& detail)
{
    const std::string& version = m_shared->options.version;
    Post(Event(JournalEventKind::RunStart, version.empty() ? detail : detail + "; version " + version));
}

void CRunJournal::Warning(const std::string& detail)
{
    Post(Event(JournalEventKind::Warning, detail));
}

void CRunJournal::LinkMade(const std::string& detail)
{
    Post(Event(JournalEventKind::LinkMade, detail));
}

void CRunJournal::LinkLost(const std::string& detail)
{
    Post(Event(JournalEventKind::LinkLost, detail));
}

void CRunJournal::Retry(const std::string& detail)
{
    Post(Event(JournalEventKind::Retry, detail));
}

void CRunJournal::LinkBack(const std::string& detail)
{
    Post(Event(JournalEventKind::LinkBack, detail));
}

void CRunJournal::LinkSilent(const std::string& detail)
{
    Post(Event(JournalEventKind::LinkSilent, detail));
}

void CRunJournal::LinkHeard(const std::string& detail)
{
    Post(Event(JournalEventKind::LinkHeard, detail));
}

void CRunJournal::Passing(unsigned long nRecord, unsigned nTransponder, double dPassingTime, double dLapSeconds,
                          const std::string& record)
{
    Post(PassingEvent(nRecord, nTransponder, dPassingTime, dLapSeconds, record));
}

void CRunJournal::RecordSent(unsigned long nRecord, const std::string& record)
{
    JournalEvent event = Event(JournalEventKind::RecordSent);
    event.nRecord = nRecord;
    event.strRecord = record;
    Post(std::move(event));
}

void CRunJournal::ShortLap(unsigned nTransponder, double dPassingTime, double dLapSeconds, const std::string& detail)
{
    JournalEvent event = Event(JournalEventKind::ShortLap, detail);
    event.nTransponder = nTransponder;
    event.dPassingTime = dPassingTime;
    event.dLapSeconds = dLapSeconds;
    Post(std::move(event));
}

void CRunJournal::RecordDropped(const std::string& detail)
{
    Post(Event(JournalEventKind::RecordDropped, detail));
}

void CRunJournal::LineHeld(const std::string& detail)
{
    Post(Event(JournalEventKind::LineHeld, detail));
}

void CRunJournal::LineGone(const std::string& detail)
{
    Post(Event(JournalEventKind::LineGone, detail));
}

void CRunJournal::LineBack(const std::string& detail)
{
    Post(Event(JournalEventKind::LineBack, detail));
}

void CRunJournal::StatusMark()
{
    // The first mark of a minute wakes the journal thread, which then counts the minute;
    // the others only count.
    if (m_shared->statusMarks.fetch_add(1) != 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_shared->queueLock);
        m_shared->lookNow = true;
    }
    m_shared->wake.notify_one();
}

void CRunJournal::RunStop(unsigned long nPassings, unsigned long nSent, unsigned long nQueued, long nShortLaps)
{
    JournalEvent event = Event(JournalEventKind::RunStop);
    event.nCount = nPassings;
    event.nSent = nSent;
    event.nQueued = nQueued;
    event.nShortLaps = nShortLaps;
    Post(std::move(event));
}

void CRunJournal::Error(const std::string& detail)
{
    Post(Event(JournalEventKind::Error, detail));
}

void CRunJournal::AddListener(IRunJournalListener* listener)
{
    std::lock_guard<std::mutex> lock(m_shared->listenerLock);
    m_shared->listeners.push_back(listener);
}

void CRunJournal::RemoveListener(IRunJournalListener* listener)
{
    std::lock_guard<std::mutex> lock(m_shared->listenerLock);
    auto& all = m_shared->listeners;
    all.erase(std::remove(all.begin(), all.end(), listener), all.end());
}

bool CRunJournal::IsOn() const
{
    std::lock_guard<std::mutex> lock(m_shared->stateLock);
    return !m_shared->off;
}

std::string CRunJournal::OffReason() const
{
    std::lock_guard<std::mutex> lock(m_shared->stateLock);
    return m_shared->offReason;
}

const std::string& CRunJournal::Folder() const
{
    return m_shared->options.folder;
}

std::string CRunJournal::FilePath() const
{
    std::lock_guard<std::mutex> lock(m_shared->stateLock);
    return m_shared->filePath;
}

unsigned long long CRunJournal::DroppedTotal() const
{
    std::lock_guard<std::mutex> lock(m_shared->queueLock);
    return m_shared->droppedTotal;
}

bool CRunJournal::Flush(unsigned timeoutMs)
{
    Shared& shared = *m_shared;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    unsigned long long target = 0;
    {
        std::lock_guard<std::mutex> lock(shared.queueLock);
        target = shared.posted;
    }
    // Two rounds of the journal thread that begin after this call: the one under way
    // may have looked at the clock before it.
    for (int round = 0; round < 2; ++round) {
        unsigned long long cycles = 0;
        {
            std::lock_guard<std::mutex> lock(shared.doneLock);
            cycles = shared.cycles;
        }
        {
            std::lock_guard<std::mutex> lock(shared.queueLock);
            shared.lookNow = true;
        }
        shared.wake.notify_all();
        std::unique_lock<std::mutex> lock(shared.doneLock);
        if (!shared.doneChanged.wait_until(lock, deadline, [&] { return shared.finished || shared.cycles > cycles; }))
            return false;
    }
    std::unique_lock<std::mutex> lock(shared.doneLock);
    return shared.doneChanged.wait_until(lock, deadline, [&] { return shared.finished || shared.handled >= target; });
}
