#pragma once
// The transmitter channel: a queue of lap records and a writer thread that sends
// them one at a time to the transmitter's serial port, so that the reader thread
// never waits for the slow 2400-baud line.
//
// Threading contract: Open, Close and IsBusy run on the user-interface thread;
// Enqueue, RequestStop and IsBusy on the reader thread; WriterLoop on the writer
// thread; LineState and RecordsSent on any thread. m_lock guards the queue, and the
// port during one write, its reopening or its closing. The writer tells the journal
// (when one is set) of every record the line took and of each change of the line.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "core/run/cmutex.h"
#include "core/journal/run_journal.h"
#include "links/link_failure.h"
#include "links/serial_port.h"
#include "platform/platform.h"

/// Lap-time text: minutes, two-digit seconds and four-digit ten-thousandths
/// ("%01i%02i%04i"), the fraction printed to thousandths. A fraction that rounds to
/// a whole second carries into seconds and minutes, so the fraction field never
/// grows a fifth digit. "0000000" for a negative or NaN lap; laps beyond the largest
/// minute count an int holds give the largest text, "2147483647599990".
std::string FormatLapTime(double lapSeconds);
/// STX, "%07i" transponder, lap-time text, ETX.
std::string BuildLapRecord(unsigned transponder, double lapSeconds);

/// The transmitter's line as the writer last found it.
enum class TxLineState {
    Good,  ///< records go out, or nothing has been tried since the port opened
    Held,  ///< the last write found no room within the port's bound: the device does
    ///< not read, or holds the line
    Gone,  ///< the device failed or went away; the same port is opened again every kRetryMs
};

class CTxChannel {
public:
    /// The writer's pause after a held write and between tries to open a port whose
    /// device has gone.
    static constexpr unsigned kRetryMs = 20;

    CTxChannel() = default;
    CTxChannel(const CTxChannel&) = delete;
    CTxChannel& operator=(const CTxChannel&) = delete;
    /// The owner closes the channel first; a channel still open is closed here. A writer
    /// thread abandoned by an earlier Close is waited for within the close bound; one
    /// that still runs then may be inside any member, so the process ends there
    /// (plat::EndProcessNow) rather than free them under it.
    virtual ~CTxChannel();

    /// A writer thread is held.
    bool IsBusy() const { return m_hWriterThread.load() != nullptr; }
    /// Empties the queue, opens the transmitter port at 2400 baud 8N1 without flow
    /// control and starts the writer thread. False when the port does not open or
    /// refuses its line settings (it is closed again then), when the writer thread
    /// cannot be created (the port stays open until the next Open or Close), while a
    /// writer thread is held, and while a writer abandoned by an earlier Close has not
    /// ended. While the channel is open the writer sends each record as soon as
    /// it is queued and the port takes it, the next one right after; when the port's device fails or goes away, the writer closes the port
    /// and opens the same port number again every kRetryMs until the device is back, and
    /// the queue goes on from the record it was sending.
    bool Open(int port);
    /// Closes the port, ends the writer thread (waits 5000 ms, then abandons it with
    /// exit code 1) and empties the queue. A writer held inside a write for all of the
    /// 5000 ms (a driver that ignores its timeouts) keeps the lock: it is abandoned as
    /// it is, and the port and the queue stay its own until it has ended. Returns how
    /// many records it discarded (0 when the abandoned writer kept the queue).
    std::size_t Close();
    /// Forgets a writer an earlier Close gave up on once it has ended, waiting up to
    /// `waitMs` for that, and closes the port it kept; true when none still runs.
    bool ReleaseAbandonedWriter(unsigned waitMs);
    /// Appends one record under the lock. It waits for the lock in 500 ms steps until
    /// it has it, so no passing is dropped, unless the channel is being stopped
    /// (RequestStop or Close): then it gives up and returns false.
    /// `nRecord` is the record's number in the run, which the journal's line for the
    /// record sent carries (0 when it has none).
    bool Enqueue(const std::string& record, unsigned long nRecord = 0);
    /// Tells a waiting Enqueue to give up: the run is ending and the queue is about to
    /// be discarded. Open clears it.
    void RequestStop() { m_bStopping.store(true); }

    /// Records still queued (for tests and diagnostics).
    std::size_t QueueLength() const;
    /// Waits up to `ms` for the writer to send every queued record; true when none is
    /// left. Whoever ends a run this way gives the display the records that were
    /// waiting for the line, within a bound, before Close drops what is left.
    bool WaitUntilSent(unsigned ms) const;
    /// Records whose last byte the line took since the last Open.
    unsigned long RecordsSent() const { return m_nSent.load(); }
    /// Every record queued since the last Open has gone out. Never waits for the lock,
    /// which a write the line holds keeps for up to its bound.
    bool AllSent() const { return m_nSent.load() >= m_nQueued.load(); }
    /// The journal the writer reports to; null for none. Set only while no writer runs.
    void SetJournal(CRunJournal* journal) { m_pJournal = journal; }
    /// Why the last Open returned false: the port, its device and the cause.
    struct OpenFailureInfo {
        int nPort = 0;
        std::string strDevice;
        LinkFailure failure;
    };
    OpenFailureInfo OpenFailure() const;
    /// The port of the last Open as the journal names it: "COM1 (/dev/ttyS0)".
    std::string PortText() const;
    /// What the line does now; Good while the channel is closed.
    TxLineState LineState() const { return m_lineState.load(); }
    /// The line refuses writes or has gone.
    bool LineFault() const { return LineState() != TxLineState::Good; }
    /// Called on the writer thread, holding the channel's lock, each time LineFault
    /// changes; it must not block or touch the channel. Set only while no writer runs.
    void OnLineFaultChanged(std::function<void()> changed) { m_lineFaultChanged = std::move(changed); }

private:
    static unsigned WriterThreadProc(void* arg);
    void WriterLoop();
    /// One write of what is left of the head record. Holding m_lock. False when the
    /// line did not take all of it (held) or failed (gone).
    bool WriteHead();
    /// One try to open the port again after its device went away. Holding m_lock. True
    /// when it is open again.
    bool Reopen();
    /// Opens m_nPort at 2400 8N1; false (port closed) when it does not open or
    /// refuses those settings. Holding m_lock.
    bool OpenPort();
    /// The writer's view of the line changes; the journal hears of a real change, with
    /// `reason` for a device gone.
    void SetLineState(TxLineState state, const std::string& reason = {});
    /// After a write the line held or a try to open the port again that failed: the
    /// writer gives the lock free for this long (Close or Enqueue may be waiting for it)
    /// and does not try again sooner. False when the channel is closing.
    bool PauseBeforeRetry(std::unique_lock<CMutex>& guard);

    struct QueuedRecord {
        std::string text;
        unsigned long nRecord;
    };

    mutable CMutex m_lock;
    /// Signalled under m_lock when a record is queued or the port closes: an idle
    /// writer sleeps on it instead of looking at an empty queue.
    std::condition_variable_any m_work;
    CSerialPort m_port;
    std::deque<QueuedRecord> m_queue;
    /// Bytes of the head record the port has taken: a write that ends on the port's
    /// bound goes on from there at the next try, so the line never carries a byte twice.
    std::size_t m_nHeadWritten = 0;
    /// Port number of the last Open, which the writer opens again while its device is gone.
    int m_nPort = 0;
    /// Between Open and Close: the writer runs while this holds, whether or not the
    /// port is open. Guarded by m_lock.
    bool m_bOpen = false;
    std::atomic<TxLineState> m_lineState{TxLineState::Good};
    /// Since when the line has been held or gone (the writer's, under m_lock).
    std::chrono::steady_clock::time_point m_lineAwaySince{};
    /// The journal has heard that another device has the port's name (under m_lock).
    bool m_bToldOtherDevice = false;
    std::atomic<plat::ThreadHandle> m_hWriterThread{nullptr};
    std::atomic<bool> m_bStopping{false};
    std::atomic<unsigned long> m_nSent{0};
    /// Records queued since the last Open.
    std::atomic<unsigned long> m_nQueued{0};
    CRunJournal* m_pJournal = nullptr;
    std::function<void()> m_lineFaultChanged;
    /// Device path of the last Open, and why the port did not open, for the journal;
    /// written under m_lock.
    std::string m_strDevice;
    std::string m_strOpenFailure;
    LinkFailure m_openFailure;
    /// Set by Close before it asks for the lock: a writer that comes back from a write
    /// after Close gave up waiting for the lock ends instead of writing on.
    std::atomic<bool> m_bClosing{false};
    /// A writer thread that did not end within the bound of Close. It can no longer
    /// be killed, so its handle is kept until it has ended.
    plat::ThreadHandle m_hAbandonedWriter = nullptr;
};
