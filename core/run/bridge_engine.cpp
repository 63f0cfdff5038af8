#include "core/run/bridge_engine.h"

#include <cstdio>
#include <iterator>

#include "links/link_failure.h"

#include "core/decode/decoder_state.h"
#include "core/decode/decoder_tranx2.h"
#include "core/decode/decoder_tranx25.h"
#include "core/decode/protocols.h"
#include "core/run/lap_table.h"
#include "core/run/message_detail.h"

namespace {

constexpr unsigned kJoinTimeoutMs = 5000;
// A link lost for good is told to the window again this often, and a source that floods
// without completing a passing is read a block a look at this pace.
constexpr unsigned kLostLookMs = 20;
// A link lost for good is told to the window once the records queued before it have gone
// out, or after this long; the queue is looked at this often meanwhile.
constexpr unsigned kLostSendMs = 1000;
constexpr unsigned kLostSendLookMs = 5;
// A source whose driver cannot be waited on is looked at this often.
constexpr unsigned kPollMs = 20;
constexpr unsigned kTransponderModulus = 1000000;
// Waits between the tries to get a lost source back: quick at first, for a link that
// only blinked, then steady while a decoder takes its time to start again.
constexpr unsigned kFirstRetryDelaysMs[] = {1000, 2000, 4000, 8000};
constexpr unsigned kSteadyRetryDelayMs = 10000;

/// "1.500 s": a minimum lap as the journal names it, written with integers so that no
/// locale puts a comma in.
std::string MinLapText(int ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d.%03d s", ms / 1000, ms % 1000);
    return text;
}

std::chrono::milliseconds DurationMs(std::chrono::steady_clock::duration span)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(span);
}

std::string ExitEventName(plat::ThreadHandle thread)
{
    char name[32];
    std::snprintf(name, sizeof name, "TolTxExit%i", plat::HandleValue(thread));
    return name;
}

/// The protocols' names in settings order, as the table of protocols has them.
std::vector<std::string> ProtocolNames()
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < ProtocolCount(); ++i)
        names.emplace_back(ProtocolRows()[i].name);
    return names;
}

}  // namespace

CBridgeEngine::CBridgeEngine() : m_linkTypes{"Network", "Serial"}, m_protocols(ProtocolNames())
{
    // The writer is the first to know of its line; the window reads the state itself.
    m_tx.OnLineFaultChanged([this] {
        if (const plat::NotifyHandle notify = m_hLineNotify.load())
            m_postGate.Post(notify, WM_TX_LINE_CHANGED);
    });
    try {
        m_db.Open(":memory:");
        CreateLapTable(m_db);
    } catch (const CppSQLite3Exception&) {
        // Without a table ClearLapTable fails, so every Start returns -1 and the
        // window reports it; the engine itself stays usable.
    }
}

CBridgeEngine::~CBridgeEngine()
{
    if (IsRunning())
        Stop();
    if (!ReleaseAbandonedThreads(kJoinTimeoutMs))
        plat::EndProcessNow(1);
    m_linkTypes.clear();
    m_protocols.clear();
}

bool CBridgeEngine::ReapAbandonedReader(unsigned waitMs)
{
    if (!m_hAbandonedReader)
        return true;
    if (!plat::CloseThreadWhenEnded(m_hAbandonedReader, waitMs))
        return false;
    plat::CloseEvent(m_hAbandonedExitEvent);
    m_hAbandonedExitEvent = nullptr;
    // ComType may have been changed for the next run since; close whichever is open.
    m_sourcePort.Close();
    m_tcp.Close();
    return true;
}

CBridgeEngine::SourceFailure CBridgeEngine::LastStartFailure() const
{
    std::lock_guard<std::mutex> lock(m_failureLock);
    return m_startFailure;
}

CBridgeEngine::LinkLoss CBridgeEngine::LastLinkLoss() const
{
    std::lock_guard<std::mutex> lock(m_failureLock);
    return m_linkLoss;
}

void CBridgeEngine::SetStartFailure(int port, const char* address, const LinkFailure& failure)
{
    std::lock_guard<std::mutex> lock(m_failureLock);
    m_startFailure.nComType = m_nComType;
    m_startFailure.nPort = port;
    m_startFailure.strDevice = m_nComType == kComSerial ? m_sourcePort.DevicePath() : std::string();
    m_startFailure.strAddress = address != nullptr ? address : "";
    m_startFailure.failure = failure;
}

bool CBridgeEngine::ReleaseAbandonedThreads(unsigned waitMs)
{
    // One bound for both: they were given up on at the same Stop, or the writer at an
    // earlier one.
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    const bool readerGone = ReapAbandonedReader(waitMs);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const bool writerGone = m_tx.ReleaseAbandonedWriter(left > 0 ? static_cast<unsigned>(left) : 0);
    return readerGone && writerGone;
}

void CBridgeEngine::SetRun(int nComType, ProtocolType protocol, bool bReconnect)
{
    m_nComType = nComType;
    m_nProtocolType = protocol;
    m_bReconnect = bReconnect;
}

unsigned CBridgeEngine::RetryDelayMs(unsigned nTry)
{
    return nTry < std::size(kFirstRetryDelaysMs) ? kFirstRetryDelaysMs[nTry] : kSteadyRetryDelayMs;
}

int CBridgeEngine::Start(plat::NotifyHandle notify, int port, const char* address, const Waiter& wait)
{
    // A cancel is meant for this Start only, whichever way it ends.
    struct ForgetCancel {
        std::atomic<bool>& flag;
        ~ForgetCancel() { flag.store(false); }
    } forgetCancel{m_bCancelStart};

    SetStartFailure(port, address, {});
    if (IsRunning()) {
        SetStartFailure(port, address, {LinkCause::Other, "a run is already going on"});
        return -1;
    }
    // The source and the table are still in the hands of a reader that would not end.
    if (!ReapAbandonedReader(0)) {
        SetStartFailure(port, address, {LinkCause::Other, "the last run's reader has not ended"});
        return -1;
    }
    if (m_nComType != kComNetwork && m_nComType != kComSerial) {
        SetStartFailure(port, address,
                        {LinkCause::Other, "the link type in the settings is neither Network nor Serial"});
        return -1;
    }

    try {
        ClearLapTable(m_db);
    } catch (const CppSQLite3Exception& e) {
        if (m_pJournal != nullptr)
            m_pJournal->Error(std::string("lap table: ") + e.Message());
        SetStartFailure(port, address, {LinkCause::Other, std::string("lap table: ") + e.Message()});
        return -1;
    }
    // A run begins at the beginning of a record: the bytes of a record cut by the end
    // of the last run (a device unplugged mid-record, a new connection, the other
    // protocol) would otherwise take the new run's first record into the old one and
    // send a passing that never happened. No reader exists now that could use the state.
    // The protocols whose parser keeps its own state get a new parser: a new run has
    // taken no passing yet.
    ResetDecoderState();
    m_pParser = MakeParser(m_nProtocolType);
    m_notes.Begin(m_pJournal, ProtocolName(m_nProtocolType));
    // Messages still waiting for a window that is gone, or handled after the last
    // run ended, must not hold back this run's.
    m_postGate.Reset();

    m_nSourcePort = port;
    m_strAddress = address ? address : "";
    bool opened = false;
    LinkFailure failure;
    // The run's device is the one this open finds; a reconnect takes no other.
    m_sourcePort.ForgetDevice();
    const auto open = [&] { opened = OpenSource([this] { return m_bCancelStart.load(); }, failure); };
    if (wait)
        wait(open);
    else
        open();
    if (!opened) {
        SetStartFailure(port, address, failure);
        if (m_pJournal != nullptr)
            m_pJournal->Error("decoder " + SourceText(port, address, false) + ": " + failure.strReason);
        return -1;
    }
    if (m_nComType == kComSerial)
        m_sourcePort.HoldToDevice();

    plat::ThreadHandle thread = plat::BeginThreadSuspended(&CBridgeEngine::ReaderThreadProc, this);
    if (!thread) {
        CloseSource();
        if (m_pJournal != nullptr)
            m_pJournal->Error("the reader thread could not be started");
        SetStartFailure(port, address, {LinkCause::Other, "the reader thread could not be started"});
        return -1;
    }

    // Made here, not by the reader, so that a Stop that comes before the reader's
    // first round still finds the event and the reader sees it set.
    m_hExitEvent = plat::CreateEvent(ExitEventName(thread).c_str(), true, false);
    // Made now, with the run's other resources: the reader waits on it beside its source.
    plat::WaitObjectOf(m_hExitEvent);
    m_hNotifyWnd = notify;
    m_bPolling = false;
    m_bSourceWasReady = false;
    m_bLinkUp.store(true);
    m_bSilent.store(false);
    m_lastByteAt = Clock::now();
    m_nSourceBytesSeen = m_nSourceBytes;
    m_nRunPassings.store(0);
    m_nRunStatusMarks.store(0);
    m_nRunShortLaps.store(0);
    // Now with the device the source was opened on.
    SetStartFailure(port, address, {});
    {
        std::lock_guard<std::mutex> lock(m_failureLock);
        m_runSource = m_startFailure;
        m_linkLoss = {};
    }
    // Before the reader runs, so that the run's first lines come before its passings.
    if (m_hExitEvent && m_pJournal != nullptr)
        JournalRunStart(port, address);
    m_hReaderThread.store(thread);
    // A reader that never runs must not leave a run that shows "Connected" and reads
    // nothing.
    if (!m_hExitEvent || !plat::ResumeThread(thread)) {
        const char* what =
            m_hExitEvent ? "the reader thread could not be started" : "the reader's exit event could not be made";
        m_hReaderThread.store(nullptr);
        plat::CloseThreadHandle(thread);  // never resumed, so it ends without running
        plat::CloseEvent(m_hExitEvent);
        m_hExitEvent = nullptr;
        CloseSource();
        if (m_pJournal != nullptr)
            m_pJournal->Error(what);
        SetStartFailure(port, address, {LinkCause::Other, what});
        return -1;
    }
    // The writer tells the window of its line from now on; a line that went wrong
    // before is told at once.
    m_hLineNotify.store(notify);
    if (m_tx.LineFault())
        m_postGate.Post(notify, WM_TX_LINE_CHANGED);
    // A run goes on without it where the system cannot be asked.
    m_keepAwake.Hold();
    return 0;
}

void CBridgeEngine::Stop(unsigned nSendMs)
{
    m_bCancelStart.store(false);
    plat::ThreadHandle thread = m_hReaderThread.load();
    if (thread) {
        // A reader waiting for the channel's lock gives up: its record would be
        // discarded with the queue anyway.
        m_tx.RequestStop();
        // The reader waits on this handle beside its source, between tries to get a lost
        // source back and inside a connect.
        plat::SetEvent(m_hExitEvent);

        if (plat::WaitForThread(thread, kJoinTimeoutMs) == plat::WaitResult::Signalled) {
            plat::CloseThreadHandle(thread);
            plat::CloseEvent(m_hExitEvent);
            CloseSource();
            // The reader has ended: what it counted of the last second goes in now.
            m_notes.FlushAll();
        } else {
            // The thread cannot be killed; it may still be reading the source and
            // waiting on its event, so both stay until it has ended (ReapAbandonedReader).
            plat::AbandonThread(thread, 1);
            m_hAbandonedReader = thread;
            m_hAbandonedExitEvent = m_hExitEvent;
        }
        m_hExitEvent = nullptr;
        m_hReaderThread.store(nullptr);
        m_hLineNotify.store(nullptr);
        m_bLinkUp.store(false);
        if (nSendMs > 0)
            m_tx.WaitUntilSent(nSendMs);
        // Counted once the writer has ended, so that no record goes out after the count.
        const std::size_t discarded = m_tx.Close();
        if (m_pJournal != nullptr)
            m_pJournal->RunStop(m_nRunPassings.load(), m_tx.RecordsSent(), discarded,
                                RunMinLapMs() > 0 ? static_cast<long>(m_nRunShortLaps.load()) : -1);
        m_keepAwake.Release();
        return;
    }
    m_tx.Close();
    // Only now: the display's pending records had their chance to go out first.
    m_keepAwake.Release();
}

std::string CBridgeEngine::SourceText(int port, const char* address, bool bWithBaud) const
{
    if (m_nComType == kComSerial)
        return PortText(port, m_sourcePort.DevicePath())
               + (bWithBaud ? " at " + std::to_string(SerialBaud(m_nProtocolType)) + " baud" : std::string());
    return std::string(address != nullptr ? address : "") + ":" + std::to_string(port);
}

void CBridgeEngine::JournalRunStart(int port, const char* address)
{
    const std::string link = m_nComType >= 0 && static_cast<std::size_t>(m_nComType) < m_linkTypes.size()
                                 ? m_linkTypes[static_cast<std::size_t>(m_nComType)]
                                 : std::to_string(m_nComType);
    const std::string protocol = ProtocolName(m_nProtocolType);
    m_strSource = SourceText(port, address);
    std::string minimumLap;
    if (RunMinLapMs() > 0)
        minimumLap = "; minimum lap " + MinLapText(RunMinLapMs());
    m_pJournal->RunStart("transmitter " + m_tx.PortText() + "; link " + link + "; protocol " + protocol + "; decoder "
                         + m_strSource + minimumLap);
    if (!MinLapMsInRange(m_nMinLapMs))
        m_pJournal->Warning("MinLapMs " + std::to_string(m_nMinLapMs) + " is no minimum lap (0 to "
                            + std::to_string(kMinLapMsHighest) + " ms): every lap is sent");
    if (!DecodesPassings(m_nProtocolType)) {
        const auto name = [](const ProtocolRow& row) { return std::string(row.name); };
        m_pJournal->Warning("the protocol " + protocol + " decodes no passings: nothing will reach the display. "
                            + ProtocolList(false, name, " and ") + " are the protocols that decode nothing; passings "
                            + "come from " + ProtocolList(true, name, " and ") + ".");
    }
    m_pJournal->LinkMade(m_strSource);
}

void CBridgeEngine::OnStatusMark()
{
    m_postGate.Post(m_hNotifyWnd, WM_STATUS_RECEIVED);
    m_nRunStatusMarks.fetch_add(1, std::memory_order_relaxed);
    if (m_pJournal != nullptr)
        m_pJournal->StatusMark();
}

unsigned CBridgeEngine::ReaderThreadProc(void* arg)
{
    static_cast<CBridgeEngine*>(arg)->ReaderLoop();
    return 1;
}

void CBridgeEngine::ReaderLoop()
{
    // Start made it before this thread ran, and it stays until this thread has ended.
    const plat::EventHandle exitEvent = m_hExitEvent;

    // Start made the link; the journal hears once of each loss (the window is told
    // again each kLostLookMs until it stops the run).
    bool linkUp = true;
    // While the link is down (m_bReconnect): the tries made so far and when the next is due.
    unsigned nTry = 0;
    Clock::time_point nextTry;
    // What the reader waits for before its next round: the source's bytes or not, and
    // until when at the latest. The first round only looks at the exit event, so a stop
    // request that came before it ends the thread without a byte read.
    ReaderWait next{false, Clock::now()};
    while (!WaitForWork(exitEvent, next)) {
        const Clock::time_point now = Clock::now();
        if (!m_bLinkUp.load()) {
            if (now < nextTry) {
                next = {false, nextTry};
                continue;
            }
            if (TryReconnect(exitEvent, ++nTry)) {
                nTry = 0;
                // Bytes may be waiting already: read them at once.
                next = {false, now};
            } else {
                nextTry = Clock::now() + std::chrono::milliseconds(RetryDelayMs(nTry));
                next = {false, nextTry};
            }
            continue;
        }

        unsigned transponder = 0;
        double lapSeconds = 0.0;
        int result = 0;
        // Without a writer there is nowhere to send a passing, so the source is left
        // unread rather than its passings lost.
        const bool reading = m_tx.IsBusy();
        m_bByteLimitReached = false;
        const unsigned long long bytesBefore = m_nSourceBytes;
        if (reading)
            result = DecodeRunProtocol(&transponder, &lapSeconds);
        // A source that said it was ready and gave nothing (an end the read does not
        // take for one, a spurious wake) must not be waited on again at once.
        const bool readyButEmpty = m_bSourceWasReady && m_nSourceBytes == bytesBefore && result == 0;
        m_bSourceWasReady = false;

        if (result > 0) {
            const unsigned decoded = transponder;
            // The display shows seven digits with a leading 0.
            if (transponder >= kTransponderModulus)
                transponder %= kTransponderModulus;
            const std::string record = BuildLapRecord(transponder, lapSeconds);
            const unsigned long number = m_nRunPassings.fetch_add(1) + 1;
            if (m_pJournal != nullptr)
                m_pJournal->Passing(number, decoded, m_dLastPassingTime, lapSeconds, record);
            if (m_tx.Enqueue(record, number))
                m_postGate.Post(m_hNotifyWnd, WM_DATA_SENT);
        } else if (result < 0 && m_bReconnect) {
            LoseLink(nTry, nextTry);
        } else if (result < 0) {
            if (linkUp) {
                std::lock_guard<std::mutex> lock(m_failureLock);
                m_linkLoss.source = m_runSource;
                m_linkLoss.source.failure = m_linkLostFailure;
                m_linkLoss.at = std::chrono::system_clock::now();
                m_linkLoss.nPassings = m_nRunPassings.load();
            }
            if (linkUp && m_pJournal != nullptr)
                m_pJournal->LinkLost(m_strSource + ": " + m_strLinkLostReason);
            if (linkUp)
                LetQueuedRecordsOut(exitEvent);
            linkUp = false;
            plat::PostMessage(m_hNotifyWnd, WM_CONNECTION_LOST, 0, 0);
        }
        if (result >= 0)
            WatchSilence(reading && m_pParser, nTry, nextTry);
        next = NextWait(result, reading, readyButEmpty, nextTry);
    }
}

void CBridgeEngine::LetQueuedRecordsOut(plat::EventHandle exitEvent)
{
    // The window stops the run when it hears of the loss, and its Stop drops what is
    // still queued: the passings the decoder sent before its link went, handed on a
    // moment ago, get their bounded chance to reach the display first, unless a stop
    // request comes.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kLostSendMs);
    while (!m_tx.AllSent() && Clock::now() < until)
        if (plat::WaitForEvent(exitEvent, kLostSendLookMs) != plat::WaitResult::Timeout)
            return;
}

CBridgeEngine::ReaderWait CBridgeEngine::NextWait(int result, bool bReading, bool bReadyButEmpty,
                                                  Clock::time_point nextTry)
{
    const Clock::time_point now = Clock::now();
    // Lost and tried again (LoseLink): nothing to read until the next try.
    if (!m_bLinkUp.load())
        return {false, nextTry};
    // Every passing waiting goes on at once: the next may be in hand already.
    if (result > 0)
        return {false, now};
    // Lost for good: the window hears of it again each look until it stops the run,
    // and the source, which would report its end at once for ever, is not waited on.
    // A source that sends on and on without completing a passing is read a block of
    // kDecodeByteLimit a look, as fast as the reader ever took it.
    // A source found ready that had nothing to read is not waited on again at once.
    if (result < 0 || m_bByteLimitReached || bReadyButEmpty)
        return {false, now + std::chrono::milliseconds(kLostLookMs)};
    // No writer, or a protocol that decodes nothing: the source is not read, so only a
    // stop request is waited for (a writer can come only with the next run).
    if (!bReading || !m_pParser)
        return {false, Clock::time_point::max()};
    if (m_bPolling)
        return {false, now + std::chrono::milliseconds(kPollMs)};
    // Bytes, or else when the silence limit runs out or the dropped records' line is due.
    Clock::time_point until = m_notes.NextFlush();
    if (m_nSilenceS > 0 && !m_bSilent.load())
        until = std::min(until, m_lastByteAt + std::chrono::seconds(m_nSilenceS) + std::chrono::milliseconds(1));
    return {true, until};
}

bool CBridgeEngine::WaitForWork(plat::EventHandle exitEvent, const ReaderWait& wait)
{
    unsigned ms = plat::kInfinite;
    if (wait.until != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wait.until - Clock::now()).count();
        ms = left <= 0                                         ? 0
             : left >= static_cast<long long>(plat::kInfinite) ? plat::kInfinite - 1
                                                               : static_cast<unsigned>(left);
    }
    if (!wait.bSource || ms == 0)
        return plat::WaitForEvent(exitEvent, ms) != plat::WaitResult::Timeout;
    const SourceWait got =
        m_nComType == kComSerial ? m_sourcePort.WaitForBytes(exitEvent, ms) : m_tcp.WaitForBytes(exitEvent, ms);
    switch (got) {
    case SourceWait::Stopped: return true;
    case SourceWait::Ready:
        // Looked at after the round's read: readiness that brought nothing is not
        // waited on again at once.
        m_bSourceWasReady = true;
        break;
    case SourceWait::Timeout: break;
    case SourceWait::Unsupported:
        // The driver cannot wait for bytes: the run looks at its source on a timer, as
        // the reader of old did every cycle.
        m_bPolling = true;
        if (m_pJournal != nullptr)
            m_pJournal->Warning("decoder " + m_strSource
                                + ": the driver cannot wait for bytes; the source is looked at every "
                                + std::to_string(kPollMs) + " ms for this run");
        return plat::WaitForEvent(exitEvent, std::min(ms, kPollMs)) != plat::WaitResult::Timeout;
    }
    return plat::WaitForEvent(exitEvent, 0) != plat::WaitResult::Timeout;
}

void CBridgeEngine::WatchSilence(bool bReading, unsigned& nTry, Clock::time_point& nextTry)
{
    const Clock::time_point now = Clock::now();
    // Bytes left unread are no silence of the decoder's.
    const bool heard = m_nSourceBytes != m_nSourceBytesSeen;
    m_nSourceBytesSeen = m_nSourceBytes;
    if (m_bSilent.load() && heard) {
        m_bSilent.store(false);
        if (m_pJournal != nullptr)
            m_pJournal->LinkHeard(m_strSource + ": bytes again after " + DurationText(DurationMs(now - m_lastByteAt))
                                  + " without any");
        m_postGate.Post(m_hNotifyWnd, WM_LINK_CHANGED);
    }
    if (heard || !bReading) {
        m_lastByteAt = now;
        return;
    }
    if (m_nSilenceS == 0 || m_bSilent.load() || now - m_lastByteAt < std::chrono::seconds(m_nSilenceS))
        return;
    const std::string what = "no byte from the decoder for " + std::to_string(m_nSilenceS) + " s";
    if (m_bReconnect) {
        // As good as lost: a decoder that hangs with its link up is tried again like
        // one that closed it.
        m_linkLostFailure = {LinkCause::Silent, what};
        m_strLinkLostReason = what;
        LoseLink(nTry, nextTry);
        return;
    }
    // A quiet decoder between heats must not end the run: it is only said.
    m_bSilent.store(true);
    if (m_pJournal != nullptr)
        m_pJournal->LinkSilent(m_strSource + ": " + what + "; the run goes on and waits for it");
    m_postGate.Post(m_hNotifyWnd, WM_LINK_CHANGED);
}

void CBridgeEngine::LoseLink(unsigned& nTry, Clock::time_point& nextTry)
{
    // Released at once, so that a serial decoder plugged in again can take its name.
    CloseSource();
    m_bLinkUp.store(false);
    m_bSilent.store(false);
    m_linkLostAt = Clock::now();
    if (m_pJournal != nullptr)
        m_pJournal->LinkLost(m_strSource + ": " + m_strLinkLostReason + "; trying it again");
    m_postGate.Post(m_hNotifyWnd, WM_LINK_CHANGED);
    nTry = 0;
    nextTry = Clock::now() + std::chrono::milliseconds(RetryDelayMs(0));
}

bool CBridgeEngine::TryReconnect(plat::EventHandle exitEvent, unsigned nTry)
{
    const auto stopping = [exitEvent] { return plat::WaitForEvent(exitEvent, 0) != plat::WaitResult::Timeout; };
    LinkFailure failure;
    if (!OpenSource(stopping, failure)) {
        // A try that a Stop cut short is no news: the run is ending.
        if (m_pJournal != nullptr && !stopping()) {
            SourceFailure source = m_runSource;
            source.failure = failure;
            if (m_nComType == kComSerial)
                source.strDevice = m_sourcePort.DevicePath();
            m_pJournal->Retry(RetryDetail(source, nTry, RetryDelayMs(nTry)));
        }
        return false;
    }
    // The record the link was cut in is gone with it: the new link starts at the
    // beginning of a record, as a new run does. The lap-time table stays, so each
    // transponder's next lap is counted from its passing before the gap, and a parser
    // of its own keeps what the run has learnt (the passings taken, the competitors).
    ResetDecoderState();
    if (m_pParser)
        m_pParser->NewLink();
    m_lastByteAt = Clock::now();
    m_nSourceBytesSeen = m_nSourceBytes;
    m_bLinkUp.store(true);
    if (m_pJournal != nullptr)
        m_pJournal->LinkBack(m_strSource + ": back after " + DurationText(DurationMs(Clock::now() - m_linkLostAt))
                             + " and " + std::to_string(nTry) + (nTry == 1 ? " try" : " tries"));
    m_postGate.Post(m_hNotifyWnd, WM_LINK_CHANGED);
    return true;
}

int CBridgeEngine::ReadSourceByte(unsigned char* byte)
{
    if (m_nReadAt == m_nReadEnd) {
        const int got = ReadSourceBlock();
        if (got <= 0)
            return got;
    }
    *byte = m_readBlock[m_nReadAt++];
    return 1;
}

int CBridgeEngine::ReadSourceBlock()
{
    m_nReadAt = m_nReadEnd = 0;
    if (m_nComType == kComSerial) {
        try {
            m_nReadEnd = m_sourcePort.Read(m_readBlock, sizeof m_readBlock);
            m_nSourceBytes += m_nReadEnd;
            return m_nReadEnd > 0 ? 1 : 0;
        } catch (CSerialException* e) {
            // A device that failed or went away is a lost link, as a closed peer is.
            m_linkLostFailure = SerialFailure(e->m_error);
            if (m_linkLostFailure.cause == LinkCause::NoDevice)
                m_linkLostFailure.cause = LinkCause::DeviceGone;
            m_strLinkLostReason = m_linkLostFailure.strReason;
            e->Delete();
            return -1;
        }
    }
    const int received = m_tcp.Receive(m_readBlock, sizeof m_readBlock, 0);
    if (received < 0) {
        m_linkLostFailure = m_tcp.LastLoss();
        m_strLinkLostReason = m_linkLostFailure.cause == LinkCause::Vanished
                                  ? "the decoder stopped answering (" + m_linkLostFailure.strReason + ")"
                                  : m_linkLostFailure.strReason;
    }
    if (received > 0) {
        m_nReadEnd = static_cast<std::size_t>(received);
        m_nSourceBytes += m_nReadEnd;
    }
    return received > 0 ? 1 : received < 0 ? -1 : 0;
}

int CBridgeEngine::DecodeNone(unsigned* /*transponder*/, double* /*lapSeconds*/)
{
    return 0;
}

int CBridgeEngine::DecodeTranx2(unsigned* transponder, double* lapSeconds)
{
    CTranx2Parser parser;
    return DecodeWith(parser, transponder, lapSeconds);
}

int CBridgeEngine::DecodeTranx25(unsigned* transponder, double* lapSeconds)
{
    CTranx25Parser parser;
    return DecodeWith(parser, transponder, lapSeconds);
}

int CBridgeEngine::DecodeRunProtocol(unsigned* transponder, double* lapSeconds)
{
    return m_pParser ? DecodeWith(*m_pParser, transponder, lapSeconds) : DecodeNone(transponder, lapSeconds);
}

int CBridgeEngine::DecodeWith(IRecordParser& parser, unsigned* transponder, double* lapSeconds)
{
    // Records dropped in the last second are written once it has passed.
    m_notes.Flush(Clock::now());
    for (int taken = 0; taken < kDecodeByteLimit; ++taken) {
        unsigned char byte = 0;
        const int got = ReadSourceByte(&byte);
        if (got <= 0)
            return got;
        const ParseResult r = parser.Take(byte);
        if (r.note != ParseNote::None)
            m_notes.Take(r.note, parser.NoteDetail(), Clock::now());
        if (r.kind == ParseResult::Kind::StatusMark)
            OnStatusMark();
        else if (r.kind == ParseResult::Kind::Passing && TakePassing(r.transponder, r.seconds, transponder, lapSeconds))
            return 1;
    }
    // The stream has not stopped: the reader sees to its other work and paces the
    // source; the record in hand carries on with the next call.
    m_bByteLimitReached = true;
    return 0;
}

bool CBridgeEngine::TakePassing(unsigned number, double seconds, unsigned* transponder, double* lapSeconds)
{
    double lap = 0.0;
    bool shortLap = false;
    try {
        lap = RecordPassing(m_db, static_cast<int>(number), seconds, RunMinLapMs(), &shortLap);
    } catch (const CppSQLite3Exception& e) {
        // This passing is lost; the stream goes on.
        if (m_pJournal != nullptr)
            m_pJournal->Error("lap table refused the passing of transponder " + std::to_string(number) + ": "
                              + e.Message());
        return false;
    }
    // The loop did see the transponder: the passing lamp flashes, the data lamp does not.
    m_postGate.Post(m_hNotifyWnd, WM_CROSS_RECEIVED);
    if (shortLap) {
        m_nRunShortLaps.fetch_add(1, std::memory_order_relaxed);
        if (m_pJournal != nullptr)
            m_pJournal->ShortLap(number, seconds, lap,
                                 "below the minimum lap of " + MinLapText(RunMinLapMs()) + ": not sent");
        return false;
    }
    *transponder = number;
    *lapSeconds = lap;
    m_dLastPassingTime = seconds;
    return true;
}

int CBridgeEngine::RunMinLapMs() const
{
    return MinLapMsInRange(m_nMinLapMs) ? m_nMinLapMs : 0;
}

bool CBridgeEngine::OpenSource(const CTcpClient::GiveUp& giveUp, LinkFailure& failure)
{
    m_nReadAt = m_nReadEnd = 0;
    return m_nComType == kComSerial ? OpenSerialSource(m_nSourcePort, failure)
                                    : ConnectTcpSource(m_nSourcePort, m_strAddress.c_str(), giveUp, failure);
}

bool CBridgeEngine::ConnectTcpSource(int port, const char* address, const CTcpClient::GiveUp& giveUp,
                                     LinkFailure& failure)
{
    char portText[16];
    std::snprintf(portText, sizeof portText, "%i", port);
    if (m_tcp.Connect(address ? address : "", portText, 1, giveUp))
        return true;
    failure = m_tcp.LastFailureCause();
    return false;
}

bool CBridgeEngine::OpenSerialSource(int port, LinkFailure& failure)
{
    try {
        // Overlapped, so that on Windows the reader can wait for the port's bytes and
        // its stop request at once (CSerialPort::WaitForBytes).
        if (m_sourcePort.Open(port, SerialBaud(m_nProtocolType), CSerialPort::ParityNone, 8, CSerialPort::StopBitsOne,
                              CSerialPort::FlowNone, true)) {
            m_sourcePort.SetImmediateReads();
            return true;
        }
        failure = m_sourcePort.LastOpenFailure();
    } catch (CSerialException* e) {
        // Opened but refused the line settings or the timeouts: unusable for this run.
        failure = SerialFailure(e->m_error);
        e->Delete();
        m_sourcePort.Close();
    }
    return false;
}

bool CBridgeEngine::OpenSourceWithoutReader(int port, const char* address)
{
    // The source is a run's, or still a reader's that would not end.
    if (IsRunning() || !ReapAbandonedReader(0) || (m_nComType != kComNetwork && m_nComType != kComSerial))
        return false;
    ResetDecoderState();
    m_pParser = MakeParser(m_nProtocolType);
    m_notes.Begin(m_pJournal, ProtocolName(m_nProtocolType));
    m_nSourcePort = port;
    m_strAddress = address ? address : "";
    LinkFailure failure;
    if (OpenSource({}, failure))
        return true;
    if (m_pJournal != nullptr)
        m_pJournal->Error("decoder " + SourceText(port, address, false) + ": " + failure.strReason);
    return false;
}

void CBridgeEngine::CloseSourceWithoutReader()
{
    if (!IsRunning() && m_hAbandonedReader == nullptr)
        CloseSource();
}

void CBridgeEngine::CloseSource()
{
    m_nReadAt = m_nReadEnd = 0;
    if (m_nComType == kComSerial)
        m_sourcePort.Close();
    else
        m_tcp.Close();
}
