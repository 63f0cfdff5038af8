#pragma once
// What the web page shows, kept for the page's server: the run as the race log shows it
// (the lamps' states, the decoder and the transmitter as set, the counters, the last
// passings with their records), with the program's version and when the run began.
//
// Threading: OnJournalEvent runs on the journal thread and SetStatusMarks on the
// owner's; each takes the state's lock only for a few field updates, so neither waits on
// a browser. The server's threads copy what they send under the same lock and write it
// out after, so a browser that reads slowly or not at all holds up nothing but its own
// stream. Everything here may be called from any thread.

#include "core/journal/run_journal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

/// One passing as the page lists it.
struct WebPassing {
    unsigned long nRow = 0;  ///< its place among the run's rows, from 1
    unsigned long nRecord = 0;  ///< its record's number in the run, from 1; 0 for a short lap
    unsigned nTransponder = 0;  ///< as decoded
    double dPassingTime = 0.0;  ///< the decoder's passing time, seconds
    double dLapSeconds = 0.0;  ///< 0 on the transponder's first passing of the run
    std::string strTime;  ///< local time of the passing, "HH:MM:SS.mmm"
    std::string strRecord;  ///< the record as the journal shows it: "<STX>00012340000000<ETX>"
    bool bShortLap = false;  ///< below the minimum lap: no record, nothing sent
};

enum class WebLinkState { Idle, Up, TryingAgain };
enum class WebLineState { Idle, Takes, Held, Gone };

/// Where a browser's event stream is: what it has been sent so far.
struct WebCursor {
    std::uint64_t nChange = 0;
    std::uint64_t nRun = 0;
    unsigned long nRow = 0;  ///< the newest row it has
    bool bStarted = false;  ///< it has had its first, whole picture
};

class CWebState : public IRunJournalListener {
public:
    /// Passings kept for the page, the newest; older ones are in the journal.
    static constexpr std::size_t kMaxPassings = 200;
    /// Warnings and errors of the run kept, the newest.
    static constexpr std::size_t kMaxNotices = 10;

    /// `version` is what the page and status.json say the program is.
    explicit CWebState(std::string version);

    /// Journal thread.
    void OnJournalEvent(const std::string& line, const JournalEvent& event) override;
    /// The decoder's status marks in the current run (the engine counts them; the journal
    /// writes them once a minute).
    void SetStatusMarks(unsigned long nMarks);
    /// The journal whose state and day file the page shows (null: none). Before serving.
    void SetJournal(const CRunJournal* journal) { m_pJournal = journal; }
    const CRunJournal* Journal() const { return m_pJournal; }

    /// Everything, as /status.json serves it.
    std::string StatusJson() const;
    /// What NextEvent found.
    enum class Next { Message, Nothing, Stop };
    /// The next message of a browser's event stream at `cursor`, which it then moves on:
    /// the whole picture first (and again after the run changed beyond what the stream
    /// had, or it fell behind the passings kept), then what changed, in `message`. Waits
    /// up to `wait` for a change (Nothing when none came), and gathers changes for
    /// `gather` after the first, so a flood of passings goes out a few times a second.
    /// Stop once `stop` is set (WakeAll makes a waiting call look at once).
    Next NextEvent(WebCursor& cursor, std::chrono::milliseconds wait, std::chrono::milliseconds gather,
                   const std::atomic<bool>& stop, std::string& message) const;
    /// Wakes every NextEvent that waits, to look at `stop`.
    void WakeAll() const;

private:
    struct Run {
        std::uint64_t nNumber = 0;  ///< runs since the view began, from 1; 0 before the first
        bool bRunning = false;
        std::string strStarted;  ///< ISO 8601 local time with its offset
        std::string strStopped;
        std::string strTransmitter;
        std::string strLink;
        std::string strProtocol;
        std::string strDecoder;
        WebLinkState link = WebLinkState::Idle;
        std::string strLinkDetail;
        WebLineState line = WebLineState::Idle;
        std::string strLineDetail;
        unsigned long nPassings = 0;
        unsigned long nSent = 0;
        unsigned long nQueued = 0;
        unsigned long nStatusMarks = 0;
        unsigned long nDropped = 0;
        unsigned long nShortLaps = 0;
        unsigned long nRows = 0;  ///< rows the run has had, passings and short laps
        /// The newest record the line took; records go out in order, so every one up to
        /// it has gone.
        unsigned long nLastSent = 0;
        std::vector<std::string> notices;
    };

    /// A copy of what one message sends, taken under the lock and written out after it.
    struct Picture {
        Run run;
        std::vector<WebPassing> passings;  ///< newest first
        bool bWhole = false;
    };
    /// The state and the passings of `picture` as one JSON object.
    std::string Json(const Picture& picture) const;
    /// Under m_lock: the state, and the rows after `afterRow` (all when `whole`).
    Picture TakePicture(bool whole, unsigned long afterRow) const;
    /// Under m_lock: a change for the streams to send.
    void Changed();

    const std::string m_strVersion;
    const CRunJournal* m_pJournal = nullptr;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::uint64_t m_nChange = 1;
    Run m_run;
    std::deque<WebPassing> m_passings;
};
