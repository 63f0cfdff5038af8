#include "core/journal/run_journal.h"

#include "platform/files.h"
#include "platform/local_time.h"

#include <algorithm>
#include <atomic>
#include <charconv>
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
/// The day files are measured again after this much has been written to today's.
constexpr std::uint64_t kCapCheckBytes = 4u * 1024 * 1024;

const char kFilePrefix[] = "journal-";
const char kFileSuffix[] = ".tsv";

struct EventName {
    JournalEventKind kind;
    const char* name;
};

constexpr EventName kEventNames[] = {
    {JournalEventKind::RunStart, "run start"}, {JournalEventKind::Warning, "warning"},
    {JournalEventKind::LinkMade, "link made"}, {JournalEventKind::LinkLost, "link lost"},
    {JournalEventKind::Passing, "passing"},    {JournalEventKind::RecordSent, "record sent"},
    {JournalEventKind::LineHeld, "line held"}, {JournalEventKind::LineGone, "line gone"},
    {JournalEventKind::LineBack, "line back"}, {JournalEventKind::StatusMarks, "status marks"},
    {JournalEventKind::RunStop, "run stop"},   {JournalEventKind::Error, "error"},
    {JournalEventKind::Dropped, "dropped"},    {JournalEventKind::JournalOff, "journal off"},
};

std::string Seconds(double value)
{
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    return error == std::errc() ? std::string(text, end) : std::string();
}

/// Free text on one line and in one field: control bytes (a tab, a line end from a
/// system message) become blanks.
std::string OneField(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = ' ';
    }
    return out;
}

/// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(int year, int month, int day)
{
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yoe = year - era * 400;
    const long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

/// The day of a journal file's name, as days since 1970; false for any other name.
bool DayOfFileName(const std::string& name, long& days)
{
    const std::size_t prefix = sizeof kFilePrefix - 1;
    const std::size_t suffix = sizeof kFileSuffix - 1;
    if (name.size() != prefix + 10 + suffix || name.compare(0, prefix, kFilePrefix) != 0
        || name.compare(prefix + 10, suffix, kFileSuffix) != 0)
        return false;
    const char* date = name.c_str() + prefix;
    int year = 0, month = 0, day = 0;
    const auto field = [](const char* from, int width, int& value) {
        return std::from_chars(from, from + width, value).ptr == from + width;
    };
    if (!field(date, 4, year) || date[4] != '-' || !field(date + 5, 2, month) || date[7] != '-'
        || !field(date + 8, 2, day) || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    days = DaysFromCivil(year, month, day);
    return true;
}

}  // namespace

std::string DefaultJournalFolder(std::string* why)
{
    return plat::files::ProgramStateFolder(why);
}

RunJournalOptions UserJournalOptions(std::string version)
{
    RunJournalOptions options;
    options.folder = DefaultJournalFolder(&options.noFolderReason);
    options.version = std::move(version);
    return options;
}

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

std::string JournalFileName(const JournalLocalTime& local)
{
    char name[48];
    std::snprintf(name, sizeof name, "%s%04d-%02d-%02d%s", kFilePrefix, local.nYear, local.nMonth, local.nDay,
                  kFileSuffix);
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

    std::string number, transponder, passingTime, lap, record, detail;
    switch (event.kind) {
    case JournalEventKind::Passing:
        number = std::to_string(event.nRecord);
        transponder = std::to_string(event.nTransponder);
        passingTime = Seconds(event.dPassingTime);
        lap = Seconds(event.dLapSeconds);
        record = PrintableRecord(event.strRecord);
        detail = OneField(event.strDetail);
        break;
    case JournalEventKind::RecordSent:
        number = std::to_string(event.nRecord);
        record = PrintableRecord(event.strRecord);
        detail = OneField(event.strDetail);
        break;
    case JournalEventKind::StatusMarks: detail = std::to_string(event.nCount); break;
    case JournalEventKind::Dropped: detail = std::to_string(event.nCount) + " " + OneField(event.strDetail); break;
    case JournalEventKind::RunStop:
        detail = "passings " + std::to_string(event.nCount) + ", records sent " + std::to_string(event.nSent)
                 + ", still queued " + std::to_string(event.nQueued);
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

// ---- the journal ----------------------------------------------------------------------

struct CRunJournal::Shared {
    explicit Shared(RunJournalOptions o) : options(std::move(o))
    {
        if (!options.clock)
            options.clock = [] { return Clock::now(); };
    }

    void Run();

    // What the journal thread does with one event, and its helpers: journal thread only.
    void Handle(const JournalEvent& event);
    void Write(const std::string& line, const JournalLocalTime& local);
    bool OpenDay(const JournalLocalTime& local);
    void CloseFile();
    void FlushFile();
    void Trim(long today);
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
    std::FILE* file = nullptr;
    std::string fileName;
    unsigned long linesUnflushed = 0;
    std::uint64_t writtenSinceTrim = 0;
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
    else if (!plat::files::MakeFolders(options.folder, &why))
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
            if (off)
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
        if (off && now >= nextRetry)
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
    CloseFile();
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
    Write(line, local);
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
    Write(line, local);
    Tell(line, event);
}

void CRunJournal::Shared::Tell(const std::string& line, const JournalEvent& event)
{
    std::lock_guard<std::mutex> lock(listenerLock);
    for (IRunJournalListener* listener : listeners)
        listener->OnJournalEvent(line, event);
}

void CRunJournal::Shared::Write(const std::string& line, const JournalLocalTime& local)
{
    if (off) {
        ++lostWhileOff;
        return;
    }
    // A new day, a new file: each line goes to the file of its own day.
    if (JournalFileName(local) != fileName && !OpenDay(local)) {
        ++lostWhileOff;
        return;
    }
    if (std::fputs(line.c_str(), file) < 0 || std::fputc('\n', file) == EOF) {
        ++lostWhileOff;
        GoOff(filePath + ": " + plat::files::ErrnoText(errno));
        return;
    }
    ++linesUnflushed;
    writtenSinceTrim += line.size() + 1;
    if (writtenSinceTrim >= kCapCheckBytes) {
        writtenSinceTrim = 0;
        long today = 0;
        if (DayOfFileName(fileName, today))
            Trim(today);
    }
}

void CRunJournal::Shared::FlushFile()
{
    if (file == nullptr)
        return;
    if (std::fflush(file) != 0) {
        // What the buffer held never reached the file.
        lostWhileOff += linesUnflushed;
        linesUnflushed = 0;
        GoOff(filePath + ": " + plat::files::ErrnoText(errno));
        return;
    }
    linesUnflushed = 0;
}

bool CRunJournal::Shared::OpenDay(const JournalLocalTime& local)
{
    FlushFile();
    CloseFile();
    const std::string name = JournalFileName(local);
    const std::string path = plat::files::JoinPath(options.folder, name);
    std::string why;
    std::FILE* opened = plat::files::OpenForAppend(path, &why);
    if (opened == nullptr) {
        GoOff(why);
        return false;
    }
    file = opened;
    fileName = name;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        filePath = path;
    }
    // A file that already has lines (the bridge started again the same day) keeps its header.
    if (std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) == 0) {
        if (std::fputs(JournalHeaderLine(), file) < 0 || std::fputc('\n', file) == EOF) {
            GoOff(path + ": " + plat::files::ErrnoText(errno));
            return false;
        }
    }
    Trim(DaysFromCivil(local.nYear, local.nMonth, local.nDay));
    return true;
}

void CRunJournal::Shared::CloseFile()
{
    if (file == nullptr)
        return;
    std::fclose(file);
    file = nullptr;
    fileName.clear();
}

void CRunJournal::Shared::Trim(long today)
{
    struct DayFile {
        long day;
        std::string name;
        std::uint64_t size;
    };
    std::vector<DayFile> days;
    for (const plat::files::FileEntry& entry : plat::files::ListFiles(options.folder)) {
        long day = 0;
        if (DayOfFileName(entry.name, day))
            days.push_back({day, entry.name, entry.size});
    }
    std::sort(days.begin(), days.end(), [](const DayFile& a, const DayFile& b) { return a.day < b.day; });

    std::uint64_t total = 0;
    std::vector<DayFile> kept;
    for (const DayFile& f : days) {
        if (today - f.day > options.keepDays && f.name != fileName)
            plat::files::RemoveFile(plat::files::JoinPath(options.folder, f.name));
        else {
            kept.push_back(f);
            total += f.size;
        }
    }
    // Oldest first; the file being written stays, however large it is.
    for (const DayFile& f : kept) {
        if (total <= options.maxTotalBytes)
            break;
        if (f.name == fileName)
            continue;
        if (plat::files::RemoveFile(plat::files::JoinPath(options.folder, f.name)))
            total -= f.size;
    }
}

void CRunJournal::Shared::GoOff(const std::string& reason)
{
    CloseFile();
    bool wasOff = false;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        wasOff = std::exchange(off, true);
        offReason = reason;
    }
    nextRetry = options.clock() + kRetryPeriod;
    // Said once when it goes off, not again at each try that fails.
    if (wasOff)
        return;
    if (options.bReportOnStderr)
        std::fprintf(stderr, "VavizodudOd: the journal is off: %s\n", reason.c_str());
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
    if (options.folder.empty() || !plat::files::MakeFolders(options.folder, &why)) {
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
    if (!OpenDay(LocalTimeOf(now)))
        return;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        off = false;
        offReason.clear();
    }
    if (lostWhileOff > 0) {
        JournalEvent event;
        event.kind = JournalEventKind::Dropped;
        event.at = now;
        event.nCount = std::exchange(lostWhileOff, 0ul);
        event.strDetail = "lines not written while the journal was off: " + reason;
        Handle(event);
    }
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

JournalEvent PassingEvent(unsigned long nRecord, unsigned nTransponder, double dPassingTime, double dLapSeconds,
                          const std::string& record)
{
    JournalEvent event = Event(JournalEventKind::Passing);
    event.nRecord = nRecord;
    event.nTransponder = nTransponder;
    event.dPassingTime = dPassingTime;
    event.dLapSeconds = dLapSeconds;
    event.strRecord = record;
    return event;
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

void CRunJournal::LineHeld(const std::string& detail)
{
    Post(Event(JournalEventKind::LineHeld, detail));
}

void CRunJournal::LineGone(const std::string& detail)
{
    Post(Event(JournalEventKind::LineGone, detail));
}

void CRunJournal::LineBack()
{
    Post(Event(JournalEventKind::LineBack));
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

void CRunJournal::RunStop(unsigned long nPassings, unsigned long nSent, unsigned long nQueued)
{
    JournalEvent event = Event(JournalEventKind::RunStop);
    event.nCount = nPassings;
    event.nSent = nSent;
    event.nQueued = nQueued;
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
