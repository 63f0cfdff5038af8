#pragma once
// The transmitter channel: a queue of lap records and a writer thread that sends
// them one at a time to the transmitter's serial port, so that the reader thread
// never waits for the slow 2400-baud line.
//
// Threading contract: Open, Close and IsBusy run on the user-interface thread;
// Enqueue on the reader thread; WriterLoop on the writer thread. m_lock guards the
// queue, and the port during one write or its closing.

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "links/serial_port.h"
#include "platform/platform.h"

/// Lap-time text: minutes, two-digit seconds and four-digit ten-thousandths
/// ("%01i%02i%04i"); "0000000" for a negative lap.
std::string FormatLapTime(double lapSeconds);
/// STX, "%07i" transponder, lap-time text, ETX.
std::string BuildLapRecord(unsigned transponder, double lapSeconds);

class CTxChannel {
public:
    CTxChannel() = default;
    CTxChannel(const CTxChannel&) = delete;
    CTxChannel& operator=(const CTxChannel&) = delete;
    /// Does not stop the writer thread: the owner closes the channel first.
    virtual ~CTxChannel();

    /// A writer thread is held.
    bool IsBusy() const;
    /// Opens the transmitter port at 2400 baud 8N1 and starts the writer thread.
    bool Open(int port);
    /// Closes the port, ends the writer thread (bounded) and empties the queue.
    void Close();
    /// Appends one record under the lock; called by the reader thread.
    void Enqueue(const std::string& record);

    /// Records still queued (for tests and diagnostics).
    std::size_t QueueLength() const;

private:
    static unsigned WriterThreadProc(void* arg);
    void WriterLoop();

    mutable std::timed_mutex m_lock;
    CSerialPort m_port;
    std::deque<std::string> m_queue;
    std::atomic<plat::ThreadHandle> m_hWriterThread{nullptr};
};
