#include "core/tx_channel.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr unsigned kJoinTimeoutMs = 5000;
constexpr unsigned kCycleMs = 20;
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
    std::snprintf(text, sizeof text, "%01i%02i%04i", static_cast<int>(minutes),
                  static_cast<int>(seconds % 60), static_cast<int>(thousandths * 10));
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
        if (m_port.Open(m_nPort, kTxBaud, CSerialPort::ParityNone, 8, CSerialPort::StopBitsOne,
                        CSerialPort::FlowNone, false))
            return true;
    } catch (CSerialException* e) {
        // The device is there but refuses 2400 8N1: nothing could be sent on it.
        e->Delete();
    }
    m_port.Close();
    return false;
}

bool CTxChannel::Open(int port)
{
    // A second writer on the same port would interleave records.
    if (IsBusy())
        return false;
    // A writer left over from an earlier run would start writing again on the
    // reopened port; it only needs the lock and a closed channel to end.
    if (!ReleaseAbandonedWriter(kJoinTimeoutMs))
        return false;

    {
        std::lock_guard<CMutex> guard(m_lock);
        m_queue.clear();
        m_nHeadWritten = 0;
        if (m_port.IsOpen())
            m_port.Close();
        m_nPort = port;
        if (!OpenPort())
            return false;
        m_bOpen = true;
    }

    m_lineState.store(TxLineState::Good);
    m_bStopping.store(false);
    m_bClosing.store(false);
    plat::ThreadHandle thread = plat::BeginThreadSuspended(&CTxChannel::WriterThreadProc, this);
    if (!thread)
        return false;
    m_hWriterThread.store(thread);
    plat::ResumeThread(thread);
    return true;
}

void CTxChannel::Close()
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (plat::WaitForThread(thread, left > 0 ? static_cast<unsigned>(left) : 0) == plat::WaitResult::Signalled) {
            plat::CloseThreadHandle(thread);
        } else {
            plat::TerminateThread(thread, 1);
            // Open refuses to start another writer until this one has ended, and the
            // destructor waits for it, so it never meets a reopened port or freed members.
            m_hAbandonedWriter = thread;
        }
        m_hWriterThread.store(nullptr);
    }

    // Without the lock the writer still holds the port and the queue; they are
    // released with it (ReleaseAbandonedWriter).
    if (!guard.try_lock())
        return;
    m_bOpen = false;
    m_port.Close();
    m_queue.clear();
    m_nHeadWritten = 0;
    m_lineState.store(TxLineState::Good);
}

bool CTxChannel::Enqueue(const std::string& record)
{
    for (;;) {
        if (m_bStopping.load())
            return false;
        std::unique_lock<CMutex> guard(m_lock, kEnqueueLockWait);
        if (guard.owns_lock()) {
            m_queue.push_back(record);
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
        plat::Sleep(kCycleMs / 2);
    }
}

unsigned CTxChannel::WriterThreadProc(void* arg)
{
    static_cast<CTxChannel*>(arg)->WriterLoop();
    return 1;
}

void CTxChannel::WriterLoop()
{
    for (;;) {
        {
            std::unique_lock<CMutex> guard(m_lock);
            // Only looked at under the lock: Close changes the channel under it. With
            // nothing to send the writer sleeps until there is: a record queued after
            // a quiet spell goes out at once instead of at the writer's next look,
            // and an idle bridge costs no wake-ups here. A port whose device has gone
            // is looked for every cycle, records or not.
            m_work.wait(guard, [this] { return !m_bOpen || m_bClosing.load() || !m_queue.empty() || !m_port.IsOpen(); });
            if (!m_bOpen || m_bClosing.load())
                return;
            if (m_port.IsOpen())
                WriteHead();
            else
                Reopen();
        }
        // At most one record per cycle, whatever is waiting.
        plat::Sleep(kCycleMs);
    }
}

void CTxChannel::WriteHead()
{
    const std::string& record = m_queue.front();
    try {
        m_nHeadWritten += m_port.Write(record.data() + m_nHeadWritten, record.size() - m_nHeadWritten);
    } catch (CSerialException* e) {
        e->Delete();
        // The device failed or went away. Its name is released at once, so that the
        // device plugged in again can take it, and the port is looked for each cycle.
        // What the lost device took of the head record may never have left it, so
        // the record goes again whole, from its STX: a display that frames on STX
        // drops an interrupted start, where a continuation could join two halves
        // with bytes missing between them into one record that looks whole.
        m_port.Close();
        m_nHeadWritten = 0;
        m_lineState.store(TxLineState::Gone);
        return;
    }
    if (m_nHeadWritten < record.size()) {
        // The line took part of the record or none within the port's bound: it is
        // held. The record stays at the head and goes on from the first byte not
        // taken, and Close can still get the lock in between.
        m_lineState.store(TxLineState::Held);
        return;
    }
    m_queue.pop_front();
    m_nHeadWritten = 0;
    m_lineState.store(TxLineState::Good);
}

void CTxChannel::Reopen()
{
    // With records waiting the line counts as good again only once one has gone out:
    // a device that opens but fails every write must not look well between tries.
    if (OpenPort() && m_queue.empty())
        m_lineState.store(TxLineState::Good);
}
