#include "core/run/tx_channel.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr unsigned kJoinTimeoutMs = 5000;
// How often WaitUntilSent looks at the queue.
constexpr unsigned kSentLookMs = 10;
constexpr auto kEnqueueLockWait = std::chrono::milliseconds(500);
constexpr unsigned kTxBaud = 2400;

const char kNoLapText[] = "0000000";
const char kLargestLapText[] = "2147483647599990";

}  // namespace

std::string FormatLapTime(double lapSeconds)
{
    // NaN fails every comparison, so it lands here with the negative laps.
    if (!(lapSeconds >= 0.0))
        return kNoLapText;

    // Past this the minutes no longer fit the "%01i" field; the carry below can add
    // one more second, which the check after it catches.
    constexpr double kLargestWhole = static_cast<double>(INT_MAX) * 60.0 + 59.0;
    double whole = 0.0;
    double fraction = std::modf(lapSeconds, &whole);
    if (!(whole <= kLargestWhole))  // also +inf
        return kLargestLapText;

    // The fraction is rounded the way "%.3f" rounds it, which decides the worked
    // values; a fraction that prints as 1.000 is a whole second more.
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.3f", std::fabs(fraction));
    long thousandths = std::lround(std::strtod(printed, nullptr) * 1000.0);
    long long seconds = static_cast<long long>(whole);
    if (thousandths >= 1000) {
        thousandths -= 1000;
        ++seconds;
    }
    const long long minutes = seconds / 60;
    if (minutes > INT_MAX)
        return kLargestLapText;

    char text[32];
    std::snprintf(text, sizeof text, "%01i%02i%04i", static_cast<int>(minutes), static_cast<int>(seconds % 60),
                  static_cast<int>(thousandths * 10));
    return text;
}

std::string BuildLapRecord(unsigned transponder, double lapSeconds)
{
    char number[16];
    std::snprintf(number, sizeof number, "%07u", transponder);
    std::string record;
    record.reserve(32);
    record += '\x02';
    record += number;
    record += FormatLapTime(lapSeconds);
    record += '\x03';
    return record;
}

CTxChannel::~CTxChannel()
{
    if (IsBusy())
        Close();
    if (!ReleaseAbandonedWriter(kJoinTimeoutMs))
        plat::EndProcessNow(1);
}

bool CTxChannel::ReleaseAbandonedWriter(unsigned waitMs)
{
    if (!m_hAbandonedWriter)
        return true;
    if (!plat::CloseThreadWhenEnded(m_hAbandonedWriter, waitMs))
        return false;
    // A writer given up on inside a write kept the lock, the port and the queue until
    // it ended; Close left them to it.
    std::lock_guard<CMutex> guard(m_lock);
    m_bOpen = false;
    m_port.Close();
    m_queue.clear();
    m_nHeadWritten = 0;
    m_lineState.store(TxLineState::Good);
    return true;
}

bool CTxChannel::OpenPort()
{
    try {
        const bool opened = m_port.Open(m_nPort, kTxBaud, CSerialPort::ParityNone, 8, CSerialPort::StopBitsOne,
                                        CSerialPort::FlowNone, false);
        m_strDevice = m_port.DevicePath();
        if (opened)
            return true;
        m_openFailure = m_port.LastOpenFailure();
        m_strOpenFailure = m_openFailure.strReason;
    } catch (CSerialException* e) {
        // The device is there but refuses 2400 8N1: nothing could be sent on it.
        m_strDevice = m_port.DevicePath();
        m_openFailure = SerialFailure(e->m_error);
        m_strOpenFailure = m_openFailure.strReason;
        e->Delete();
    }
    m_port.Close();
    return false;
}

CTxChannel::OpenFailureInfo CTxChannel::OpenFailure() const
{
    std::lock_guard<CMutex> guard(m_lock);
    return {m_nPort, m_strDevice, m_openFailure};
}

std::string CTxChannel::PortText() const
{
    std::lock_guard<CMutex> guard(m_lock);
    return ::PortText(m_nPort, m_strDevice);
}

void CTxChannel::SetLineState(TxLineState state, const std::string& reason)
{
    const TxLineState was = m_lineState.exchange(state);
    if (was == state)
        return;
    if ((was == TxLineState::Good) != (state == TxLineState::Good) && m_lineFaultChanged)
        m_lineFaultChanged();
    const auto now = std::chrono::steady_clock::now();
    // Held, then gone (or the other way): the line has been away since the first.
    if (was == TxLineState::Good)
        m_lineAwaySince = now;
    if (m_pJournal == nullptr)
        return;
    const std::string port = ::PortText(m_nPort, m_strDevice);
    switch (state) {
    case TxLineState::Held:
        m_pJournal->LineHeld(port
                             + ": the line took no byte within the write bound (the device does not read, "
                               "or holds the line)");
        break;
    case TxLineState::Gone: m_pJournal->LineGone(port + ": " + reason); break;
    case TxLineState::Good: {
        // Every record queued now waited for the line: none went out while it was away.
        const std::size_t waited = m_queue.size();
        m_pJournal->LineBack(
            port + ": back after "
            + DurationText(std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lineAwaySince)) + " "
            + (was == TxLineState::Held ? "held" : "gone") + "; "
            + (waited == 0 ? std::string("no record") : std::to_string(waited) + (waited == 1 ? " record" : " records"))
            + " waited for it");
        break;
    }
    }
}

bool CTxChannel::Open(int port)
{
    // Told with the device's path where it is known: a writer left from the last run
    // may still be using the channel's members.
    auto failed = [&](const std::string& device, const std::string& why) {
        if (m_pJournal != nullptr)
            m_pJournal->Error("transmitter " + ::PortText(port, device) + ": " + why);
        return false;
    };
    // A failure of the bridge's own rather than of the port (OpenPort records those).
    auto failedHere = [&](const std::string& why) {
        {
            std::lock_guard<CMutex> guard(m_lock);
            m_openFailure = {LinkCause::Other, why};
        }
        return failed({}, why);
    };
    // A second writer on the same port would interleave records.
    if (IsBusy())
        return failedHere("the last run's writer still holds the channel");
    // A writer left over from an earlier run would start writing again on the
    // reopened port; it only needs the lock and a closed channel to end.
    if (!ReleaseAbandonedWriter(kJoinTimeoutMs))
        return failedHere("the last run's writer has not ended");

    {
        std::lock_guard<CMutex> guard(m_lock);
        m_queue.clear();
        m_nHeadWritten = 0;
        if (m_port.IsOpen())
            m_port.Close();
        m_nPort = port;
        // The run's display is the device this open finds; the writer's reopening
        // takes no other (CSerialPort::HoldToDevice).
        m_port.ForgetDevice();
        if (!OpenPort())
            return failed(m_strDevice, m_strOpenFailure);
        m_port.HoldToDevice();
        m_bOpen = true;
    }

    m_lineState.store(TxLineState::Good);
    m_nSent.store(0);
    m_nQueued.store(0);
    m_bStopping.store(false);
    m_bClosing.store(false);
    plat::ThreadHandle thread = plat::BeginThreadSuspended(&CTxChannel::WriterThreadProc, this);
    if (!thread)
        return failedHere("the writer thread could not be started");
    m_hWriterThread.store(thread);
    plat::ResumeThread(thread);
    return true;
}

std::size_t CTxChannel::Close()
{
    m_bStopping.store(true);
    m_bClosing.store(true);
    // One bound for the whole close: the writer may hold the lock for one write, and
    // a write whose driver ignores its timeouts may never come back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kJoinTimeoutMs);
    std::unique_lock<CMutex> guard(m_lock, std::defer_lock);
    if (guard.try_lock_for(std::chrono::milliseconds(kJoinTimeoutMs))) {
        m_bOpen = false;
        if (m_port.IsOpen())
            m_port.Close();
        m_work.notify_all();
        guard.unlock();
    }

    plat::ThreadHandle thread = m_hWriterThread.load();
    if (thread) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (plat::WaitForThread(thread, left > 0 ? static_cast<unsigned>(left) : 0) == plat::WaitResult::Signalled) {
            plat::CloseThreadHandle(thread);
        } else {
            plat::AbandonThread(thread, 1);
            // Open refuses to start another writer until this one has ended, and the
            // destructor waits for it, so it never meets a reopened port or freed members.
            m_hAbandonedWriter = thread;
        }
        m_hWriterThread.store(nullptr);
    }

    // Without the lock the writer still holds the port and the queue; they are
    // released with it (ReleaseAbandonedWriter), and how many records it still had
    // cannot be read.
    if (!guard.try_lock())
        return 0;
    m_bOpen = false;
    m_port.Close();
    const std::size_t discarded = m_queue.size();
    m_queue.clear();
    m_nHeadWritten = 0;
    m_lineState.store(TxLineState::Good);
    return discarded;
}

bool CTxChannel::Enqueue(const std::string& record, unsigned long nRecord)
{
    for (;;) {
        if (m_bStopping.load())
            return false;
        std::unique_lock<CMutex> guard(m_lock, kEnqueueLockWait);
        if (guard.owns_lock()) {
            m_queue.push_back({record, nRecord});
            m_nQueued.fetch_add(1);
            m_work.notify_one();
            return true;
        }
    }
}

std::size_t CTxChannel::QueueLength() const
{
    std::lock_guard<CMutex> guard(m_lock);
    return m_queue.size();
}

bool CTxChannel::WaitUntilSent(unsigned ms) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (QueueLength() == 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        plat::Sleep(kSentLookMs);
    }
}

unsigned CTxChannel::WriterThreadProc(void* arg)
{
    static_cast<CTxChannel*>(arg)->WriterLoop();
    return 1;
}

void CTxChannel::WriterLoop()
{
    std::unique_lock<CMutex> guard(m_lock, std::defer_lock);
    for (;;) {
        // Those already waiting for the lock (a passing to queue, Close) go first: a
        // writer that takes it back the moment it let go of it would starve them while
        // the line is slow to take a record.
        m_lock.LockBehindWaiters();
        guard = std::unique_lock<CMutex>(m_lock, std::adopt_lock);
        // Only looked at under the lock: Close changes the channel under it. With
        // nothing to send the writer sleeps until there is, and a record queued goes
        // out at once, the next one as soon as the port has taken it; an idle bridge
        // costs no wake-ups here. A port whose device has gone is looked for every
        // kRetryMs, records or not.
        m_work.wait(guard, [this] { return !m_bOpen || m_bClosing.load() || !m_queue.empty() || !m_port.IsOpen(); });
        if (!m_bOpen || m_bClosing.load())
            return;
        const bool retry = m_port.IsOpen() ? !WriteHead() : !Reopen();
        if (retry && !PauseBeforeRetry(guard))
            return;
        guard.unlock();
    }
}

bool CTxChannel::PauseBeforeRetry(std::unique_lock<CMutex>& guard)
{
    return !m_work.wait_for(guard, std::chrono::milliseconds(kRetryMs),
                            [this] { return !m_bOpen || m_bClosing.load(); });
}

bool CTxChannel::WriteHead()
{
    const std::string& record = m_queue.front().text;
    try {
        m_nHeadWritten += m_port.Write(record.data() + m_nHeadWritten, record.size() - m_nHeadWritten);
    } catch (CSerialException* e) {
        // The system's reason alone: the journal names the port and its device itself.
        const std::string reason = CSerialException(e->m_error).Describe();
        e->Delete();
        // The device failed or went away. Its name is released at once, so that the
        // device plugged in again can take it, and the port is looked for every kRetryMs.
        // What the lost device took of the head record may never have left it, so
        // the record goes again whole, from its STX: a display that frames on STX
        // drops an interrupted start, where a continuation could join two halves
        // with bytes missing between them into one record that looks whole.
        m_port.Close();
        m_nHeadWritten = 0;
        SetLineState(TxLineState::Gone, reason);
        return false;
    }
    if (m_nHeadWritten < record.size()) {
        // The line took part of the record or none within the port's bound: it is
        // held. The record stays at the head and goes on from the first byte not
        // taken, and Close can still get the lock in between.
        SetLineState(TxLineState::Held);
        return false;
    }
    // The line has taken the record's last byte: this is when the display got it.
    m_nSent.fetch_add(1);
    if (m_pJournal != nullptr)
        m_pJournal->RecordSent(m_queue.front().nRecord, record);
    // Before the record leaves the queue, so that it counts among those that waited.
    SetLineState(TxLineState::Good);
    m_bToldOtherDevice = false;
    m_queue.pop_front();
    m_nHeadWritten = 0;
    return true;
}

bool CTxChannel::Reopen()
{
    // With records waiting the line counts as good again only once one has gone out:
    // a device that opens but fails every write must not look well between tries.
    if (OpenPort()) {
        if (m_queue.empty())
            SetLineState(TxLineState::Good);
        m_bToldOtherDevice = false;
        return true;
    }
    // Another device has the display's name: said once, as the line's new reason.
    if (m_openFailure.cause == LinkCause::OtherDevice && !m_bToldOtherDevice && m_pJournal != nullptr)
        m_pJournal->LineGone(::PortText(m_nPort, m_strDevice) + ": " + m_openFailure.strReason);
    m_bToldOtherDevice = m_openFailure.cause == LinkCause::OtherDevice;
    return false;
}
