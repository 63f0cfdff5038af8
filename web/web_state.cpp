#include "web/web_state.h"

#include "web/web_json.h"

#include <algorithm>
#include <utility>

namespace {

// A journal line begins "YYYY-MM-DD HH:MM:SS.mmm<TAB>+01:00<TAB>": the event's local time
// and its offset from UTC as the journal wrote them.
struct LineTime {
    std::string strDate;
    std::string strClock;
    std::string strOffset;
};

LineTime TimeOf(const std::string& line)
{
    LineTime time;
    const std::size_t firstTab = line.find('\t');
    const std::size_t secondTab = firstTab == std::string::npos ? std::string::npos : line.find('\t', firstTab + 1);
    const std::string stamp = line.substr(0, firstTab);
    const std::size_t space = stamp.find(' ');
    time.strDate = stamp.substr(0, space);
    time.strClock = space == std::string::npos ? std::string() : stamp.substr(space + 1);
    if (firstTab != std::string::npos)
        time.strOffset = line.substr(firstTab + 1, secondTab - firstTab - 1);
    return time;
}

// "2026-12-17T00:42:49.711+01:00"
std::string IsoTime(const LineTime& time)
{
    return time.strDate + "T" + time.strClock + time.strOffset;
}

// The run start's detail names what the run uses, field after field:
// "transmitter COM1 (/dev/ttyS0); link Network; protocol ...; decoder 192.168.1.50:5100; version 1.0.0.4".
// Each field is taken up to the next field's name, so a device's name may hold "; ".
std::string RunStartField(const std::string& detail, const char* name, const char* next)
{
    const std::string start = std::string(name) + " ";
    std::size_t from = detail.rfind("; " + start);
    if (detail.compare(0, start.size(), start) == 0)
        from = 0;
    else if (from == std::string::npos)
        return {};
    else
        from += 2;
    from += start.size();
    const std::size_t to = next == nullptr ? std::string::npos : detail.find(std::string("; ") + next + " ", from);
    return detail.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

const char* LinkStateName(WebLinkState state)
{
    switch (state) {
    case WebLinkState::Up: return "up";
    case WebLinkState::TryingAgain: return "trying again";
    default: return "no run";
    }
}

const char* LineStateName(WebLineState state)
{
    switch (state) {
    case WebLineState::Takes: return "takes records";
    case WebLineState::Held: return "held";
    case WebLineState::Gone: return "gone";
    default: return "no run";
    }
}

void AppendField(std::string& out, const char* name, const std::string& jsonValue)
{
    if (out.back() != '{')
        out += ',';
    AppendJsonString(out, name);
    out += ':';
    out += jsonValue;
}

std::string Count(unsigned long n)
{
    return std::to_string(n);
}

}  // namespace

CWebState::CWebState(std::string version) : m_strVersion(std::move(version))
{
}

void CWebState::Changed()
{
    ++m_nChange;
    m_changed.notify_all();
}

void CWebState::OnJournalEvent(const std::string& line, const JournalEvent& event)
{
    // Built before the lock, so the lock is held for the few updates only.
    WebPassing passing;
    std::string notice;
    const LineTime time = TimeOf(line);
    if (event.kind == JournalEventKind::Passing || event.kind == JournalEventKind::ShortLap) {
        passing.bShortLap = event.kind == JournalEventKind::ShortLap;
        passing.nRecord = passing.bShortLap ? 0 : event.nRecord;
        passing.nTransponder = event.nTransponder;
        passing.dPassingTime = event.dPassingTime;
        passing.dLapSeconds = event.dLapSeconds;
        passing.strTime = time.strClock;
        passing.strRecord = PrintableRecord(event.strRecord);
    } else if (event.kind == JournalEventKind::Warning || event.kind == JournalEventKind::Error) {
        notice = time.strClock + "  " + JournalEventName(event.kind) + ": " + event.strDetail;
    }

    std::lock_guard<std::mutex> lock(m_lock);
    Run& run = m_run;
    switch (event.kind) {
    case JournalEventKind::RunStart: {
        // A new run: its own list and counters.
        Run fresh;
        fresh.nNumber = run.nNumber + 1;
        fresh.bRunning = true;
        fresh.strStarted = IsoTime(time);
        fresh.strTransmitter = RunStartField(event.strDetail, "transmitter", "link");
        fresh.strLink = RunStartField(event.strDetail, "link", "protocol");
        fresh.strProtocol = RunStartField(event.strDetail, "protocol", "decoder");
        fresh.strDecoder = RunStartField(event.strDetail, "decoder", "version");
        fresh.link = WebLinkState::Up;
        fresh.strLinkDetail = fresh.strDecoder;
        fresh.line = WebLineState::Takes;
        fresh.strLineDetail = fresh.strTransmitter;
        run = std::move(fresh);
        m_passings.clear();
        break;
    }
    case JournalEventKind::Passing:
    case JournalEventKind::ShortLap:
        if (m_passings.size() >= kMaxPassings)
            m_passings.pop_front();
        passing.nRow = ++run.nRows;
        m_passings.push_back(std::move(passing));
        if (event.kind == JournalEventKind::ShortLap) {
            // Kept off the display: it waits for no record.
            ++run.nShortLaps;
        } else {
            ++run.nPassings;
            ++run.nQueued;
        }
        break;
    case JournalEventKind::RecordSent:
        ++run.nSent;
        if (run.nQueued > 0)
            --run.nQueued;
        run.nLastSent = std::max(run.nLastSent, event.nRecord);
        break;
    case JournalEventKind::LinkMade:
    case JournalEventKind::LinkBack:
    case JournalEventKind::LinkHeard:
    case JournalEventKind::LinkSilent:
        // Silent is still up: the run goes on, and the detail says what the decoder does.
        run.link = WebLinkState::Up;
        run.strLinkDetail = event.strDetail;
        break;
    case JournalEventKind::Retry:
        // The last try's line: which decoder, why it failed, what to do.
        run.link = WebLinkState::TryingAgain;
        run.strLinkDetail = event.strDetail;
        break;
    case JournalEventKind::LinkLost:
        // The run goes on while the bridge tries the decoder again; a run that ends on
        // it says so with its stop.
        run.link = run.bRunning ? WebLinkState::TryingAgain : WebLinkState::Idle;
        run.strLinkDetail = event.strDetail;
        break;
    case JournalEventKind::LineHeld:
    case JournalEventKind::LineGone:
        run.line = event.kind == JournalEventKind::LineHeld ? WebLineState::Held : WebLineState::Gone;
        run.strLineDetail = event.strDetail;
        break;
    case JournalEventKind::LineBack:
        // Why the line was held is no longer true; how long it was away is told.
        run.line = WebLineState::Takes;
        run.strLineDetail = event.strDetail.empty() ? run.strTransmitter : event.strDetail;
        break;
    case JournalEventKind::StatusMarks:
        // The journal's count comes once a minute; the engine's, when there is one, is newer.
        run.nStatusMarks = std::max(run.nStatusMarks, event.nCount);
        break;
    case JournalEventKind::RunStop:
        run.bRunning = false;
        run.strStopped = IsoTime(time);
        run.link = WebLinkState::Idle;
        run.line = WebLineState::Idle;
        run.nQueued = event.nQueued;
        break;
    case JournalEventKind::Warning:
    case JournalEventKind::Error:
        if (run.notices.size() >= kMaxNotices)
            run.notices.erase(run.notices.begin());
        run.notices.push_back(std::move(notice));
        break;
    case JournalEventKind::Dropped: run.nDropped += event.nCount; break;
    default: return;  // nothing the page shows changed
    }
    Changed();
}

void CWebState::SetStatusMarks(unsigned long nMarks)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (nMarks == m_run.nStatusMarks)
        return;
    m_run.nStatusMarks = nMarks;
    Changed();
}

CWebState::Picture CWebState::TakePicture(bool whole, unsigned long afterRow) const
{
    Picture picture;
    picture.run = m_run;
    picture.bWhole = whole;
    for (auto it = m_passings.rbegin(); it != m_passings.rend() && (whole || it->nRow > afterRow); ++it)
        picture.passings.push_back(*it);
    return picture;
}

std::string CWebState::StatusJson() const
{
    Picture picture;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        picture = TakePicture(true, 0);
    }
    return Json(picture);
}

CWebState::Next CWebState::NextEvent(WebCursor& cursor, std::chrono::milliseconds wait,
                                     std::chrono::milliseconds gather, const std::atomic<bool>& stop,
                                     std::string& message) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    std::string retry;
    if (!cursor.bStarted) {
        // How long a browser waits before it tries again when the bridge went away.
        retry = "retry: 3000\n";
    } else {
        m_changed.wait_for(lock, wait, [&] { return stop.load() || m_nChange != cursor.nChange; });
        if (stop.load())
            return Next::Stop;
        if (m_nChange == cursor.nChange)
            return Next::Nothing;
        // A flood of passings goes out in a few messages a second, not one each.
        m_changed.wait_for(lock, gather, [&] { return stop.load(); });
        if (stop.load())
            return Next::Stop;
    }
    // The whole picture again when the stream's list no longer joins on to the kept one.
    const bool whole = !cursor.bStarted || cursor.nRun != m_run.nNumber
                       || (!m_passings.empty() && cursor.nRow + 1 < m_passings.front().nRow);
    const Picture picture = TakePicture(whole, cursor.nRow);
    cursor.bStarted = true;
    cursor.nChange = m_nChange;
    cursor.nRun = m_run.nNumber;
    if (!m_passings.empty())
        cursor.nRow = m_passings.back().nRow;
    else if (whole)
        cursor.nRow = 0;
    const std::string id = std::to_string(m_nChange);
    lock.unlock();
    message = retry + "id: " + id + "\nevent: " + (whole ? "picture" : "change") + "\ndata: " + Json(picture) + "\n\n";
    return Next::Message;
}

void CWebState::WakeAll() const
{
    // Taken so that a stream between its look at `stop` and its wait cannot miss this.
    std::lock_guard<std::mutex> lock(m_lock);
    m_changed.notify_all();
}

std::string CWebState::Json(const Picture& picture) const
{
    const Run& run = picture.run;
    std::string out = "{";
    AppendField(out, "program", JsonString("VavizodudOd"));
    AppendField(out, "version", JsonString(m_strVersion));
    AppendField(out, "whole", picture.bWhole ? "true" : "false");

    std::string part = "{";
    AppendField(part, "number", std::to_string(run.nNumber));
    AppendField(part, "running", run.bRunning ? "true" : "false");
    AppendField(part, "started", run.strStarted.empty() ? "null" : JsonString(run.strStarted));
    AppendField(part, "stopped", run.strStopped.empty() ? "null" : JsonString(run.strStopped));
    AppendField(part, "transmitter", JsonString(run.strTransmitter));
    AppendField(part, "link", JsonString(run.strLink));
    AppendField(part, "protocol", JsonString(run.strProtocol));
    AppendField(part, "decoder", JsonString(run.strDecoder));
    AppendField(out, "run", part + "}");

    part = "{";
    AppendField(part, "state", JsonString(LinkStateName(run.link)));
    AppendField(part, "detail", JsonString(run.strLinkDetail));
    AppendField(out, "decoderLink", part + "}");
    part = "{";
    AppendField(part, "state", JsonString(LineStateName(run.line)));
    AppendField(part, "detail", JsonString(run.strLineDetail));
    AppendField(out, "displayLine", part + "}");

    part = "{";
    AppendField(part, "passings", Count(run.nPassings));
    AppendField(part, "recordsSent", Count(run.nSent));
    AppendField(part, "queued", Count(run.nQueued));
    AppendField(part, "statusMarks", Count(run.nStatusMarks));
    AppendField(part, "dropped", Count(run.nDropped));
    AppendField(part, "shortLaps", Count(run.nShortLaps));
    AppendField(part, "lastSent", Count(run.nLastSent));
    AppendField(out, "counters", part + "}");

    part = "[";
    for (const std::string& notice : run.notices) {
        if (part.size() > 1)
            part += ',';
        AppendJsonString(part, notice);
    }
    AppendField(out, "notices", part + "]");

    part = "{";
    if (m_pJournal == nullptr) {
        AppendField(part, "on", "false");
        AppendField(part, "detail", JsonString("this program keeps no journal"));
    } else {
        const bool on = m_pJournal->IsOn();
        const std::string file = m_pJournal->FilePath();
        AppendField(part, "on", on ? "true" : "false");
        AppendField(part, "detail",
                    JsonString(on ? (file.empty() ? m_pJournal->Folder() : file) : m_pJournal->OffReason()));
    }
    AppendField(out, "journal", part + "}");

    part = "[";
    for (const WebPassing& passing : picture.passings) {
        if (part.size() > 1)
            part += ',';
        std::string row = "{";
        AppendField(row, "row", Count(passing.nRow));
        AppendField(row, "record", passing.bShortLap ? "null" : Count(passing.nRecord));
        AppendField(row, "time", JsonString(passing.strTime));
        AppendField(row, "transponder", std::to_string(passing.nTransponder));
        AppendField(row, "passingTime", JsonNumber(passing.dPassingTime, 3));
        AppendField(row, "lap", JsonNumber(passing.dLapSeconds, 3));
        AppendField(row, "display", JsonString(passing.strRecord));
        AppendField(row, "sent", !passing.bShortLap && passing.nRecord <= run.nLastSent ? "true" : "false");
        AppendField(row, "shortLap", passing.bShortLap ? "true" : "false");
        part += row + "}";
    }
    AppendField(out, "passings", part + "]");
    return out + "}";
}
