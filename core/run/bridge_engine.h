#pragma once
// The bridge engine: one run's data source, lap-time table, reader thread and
// transmitter channel.
//
// Threading contract: construction, SetRun, the transmitter's Open and Close, Start,
// Stop and destruction run on the user-interface thread; only the opening of the source
// inside Start may run on a thread of the Waiter's, while the calling thread waits for
// it. The reader thread (one per run) runs ReaderLoop and the decoders, and with the
// reconnect choice also closes and opens the data source again; it reports only through
// messages posted to the notify target. What the reader reads (the link type, the
// protocol, the reconnect choice, the notify target) is written only while no reader
// thread exists. The decoders may also be called by a caller that reads the source
// itself (OpenSourceWithoutReader), on one thread at a time, while no run is active.

#include <atomic>
#include <chrono>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/decode/record_parser.h"
#include "core/run/decoder_notes.h"
#include "core/run/post_gate.h"
#include "core/run/run_settings.h"
#include "core/run/tx_channel.h"
#include "links/serial_port.h"
#include "links/tcp_client.h"
#include "platform/keep_awake.h"
#include "platform/platform.h"
#include "store/sql_database.h"

/// Messages posted by the reader thread; both parameters 0.
enum : unsigned {
    WM_CROSS_RECEIVED = 5000,
    WM_STATUS_RECEIVED = 5001,
    WM_DATA_SENT = 5002,
    WM_CONNECTION_LOST = 5003,
    /// The transmitter line's state (CTxChannel::LineState) changed; the window reads
    /// the state itself, so a message that waits stands for every change since.
    WM_TX_LINE_CHANGED = 5004,
    /// The data source's link went down or came back while the run goes on (the
    /// reconnect choice); the window reads IsLinkUp, so a message that waits stands
    /// for every change since.
    WM_LINK_CHANGED = 5005,
};

class CBridgeEngine {
public:
    /// Fills the name lists and creates the lap-time table in an in-memory database.
    /// When the database cannot be made, the engine is still built and every Start
    /// fails with -1.
    CBridgeEngine();
    CBridgeEngine(const CBridgeEngine&) = delete;
    CBridgeEngine& operator=(const CBridgeEngine&) = delete;
    /// The owner calls Stop first; a run still active is stopped here. A thread that an
    /// earlier Stop gave up on is waited for within the stop bound; one that still runs
    /// then may be inside any member, and freeing them under it would corrupt memory,
    /// so the process ends there (plat::EndProcessNow). The application saves its
    /// settings and ends the process itself before it comes to that.
    virtual ~CBridgeEngine();

    /// The link types by name, index = ComType, and the protocols, index =
    /// ProtocolType: the order of the settings' numbers.
    const std::vector<std::string>& LinkTypes() const { return m_linkTypes; }
    const std::vector<std::string>& Protocols() const { return m_protocols; }

    /// How the next run reaches its source (ComType), the protocol it decodes, and
    /// whether a lost link is ridden out: the reader closes the source and opens it
    /// again (RetryDelayMs), keeping the lap-time table and the transmitter's queue, and
    /// posts WM_LINK_CHANGED instead of WM_CONNECTION_LOST. The start command sets
    /// them from the settings before each Start. Only while idle: a run keeps what it
    /// started with.
    void SetRun(int nComType, ProtocolType protocol, bool bReconnect);
    /// The next run's minimum lap in milliseconds (MinLapMs): a passing whose lap is at
    /// least 0 and below it is a short lap, which is journaled but neither sent nor kept
    /// as the transponder's last passing. 0 (the default) is off; a value outside 0 to
    /// kMinLapMsHighest is taken as off, and the run's journal says so. Only while idle.
    void SetMinLapMs(int nMinLapMs) { m_nMinLapMs = nMinLapMs; }
    /// Seconds the next run's decoder may send no byte before its link counts as
    /// silent (0: never); kSilenceDefaultS until set. A decoder sends status marks every
    /// few seconds, so silence is news: with the reconnect choice the silent link is a
    /// lost one and is tried again, without it the run goes on and the silence is said
    /// (the journal, WM_LINK_CHANGED and IsLinkSilent) until a byte comes. Only while idle.
    void SetSilenceLimit(unsigned nSeconds) { m_nSilenceS = nSeconds; }

    /// The transmitter channel, as the window shows it (its line) and the start
    /// command checks it (a writer still held).
    const CTxChannel& Transmitter() const { return m_tx; }
    /// Opens the transmitter channel on COM `port` (CTxChannel::Open, whose serial
    /// error it lets through); the start command does so before each Start.
    bool OpenTransmitter(int port) { return m_tx.Open(port); }
    /// Closes the channel completely (CTxChannel::Close), for a start that went no
    /// further. Only while idle; a run's Stop closes it itself.
    void CloseTransmitter() { m_tx.Close(); }

    bool IsRunning() const { return m_hReaderThread.load() != nullptr; }
    /// Running, and the data source's link is up: true from Start on, false from a lost
    /// link until the reader has the source again (the reconnect choice).
    bool IsLinkUp() const { return IsRunning() && m_bLinkUp.load(); }
    /// The link is up, but the decoder has sent nothing for longer than the silence
    /// limit (a run without the reconnect choice).
    bool IsLinkSilent() const { return IsLinkUp() && m_bSilent.load(); }
    /// Runs the part of Start that may wait for a decoder to its end, on whatever thread
    /// it chooses; Start does everything else on its own thread.
    using Waiter = std::function<void(const std::function<void()>& work)>;
    /// 0 when the run has begun, -1 when it failed and the engine stayed idle. From a
    /// run's start to its Stop the machine is asked not to sleep.
    /// `port` is the serial port number for ComType 1, else the TCP port; `address`
    /// the dotted IPv4 address for ComType 0. Fails without opening anything for any
    /// other ComType. A source opened by a failing Start is closed again. A TCP connect
    /// waits up to its bound (21 s) unless CancelStart cuts it short; opening the source
    /// goes through `wait` when one is given (a window keeps answering meanwhile).
    int Start(plat::NotifyHandle notify, int port, const char* address, const Waiter& wait = nullptr);
    /// Asks a Start that is waiting for its decoder on another thread to give up; it
    /// then returns -1 within a fraction of a second. Any thread; Start and Stop forget
    /// the request.
    void CancelStart() { m_bCancelStart.store(true); }
    /// Ends the current run, if any, and always closes the transmitter channel. Each
    /// thread gets the stop bound (5000 ms) to end and is given up on after it. With
    /// `nSendMs`, the records still queued for the transmitter when the reader has ended
    /// get up to that long to go out before the channel closes; without it they are
    /// dropped, as the window's Stop drops them.
    void Stop(unsigned nSendMs = 0);
    /// The journal this engine and its channel write to; null (the default) for none.
    /// Only while idle.
    void SetJournal(CRunJournal* journal)
    {
        m_pJournal = journal;
        m_tx.SetJournal(journal);
    }
    CRunJournal* Journal() const { return m_pJournal; }
    /// Where the data source is reached, and why a link to it failed or ended.
    struct SourceFailure {
        int nComType = 0;
        /// Serial port number, or TCP port.
        int nPort = 0;
        /// The serial port's device path ("COM3" on Windows), when known.
        std::string strDevice;
        /// The decoder's address text, for a network source.
        std::string strAddress;
        LinkFailure failure;
    };
    /// Why the last Start returned -1 (cause None after one that did not).
    SourceFailure LastStartFailure() const;
    /// How the run's link was lost, as the reader found it: what, why, when, and after
    /// how many passings. Read by the user-interface thread once WM_CONNECTION_LOST came.
    struct LinkLoss {
        SourceFailure source;
        std::chrono::system_clock::time_point at{};
        unsigned long nPassings = 0;
    };
    LinkLoss LastLinkLoss() const;
    /// Status marks the decoder sent in the current (or last) run.
    unsigned long RunStatusMarks() const { return m_nRunStatusMarks.load(std::memory_order_relaxed); }
    /// Forgets the threads earlier Stops gave up on that have ended since, waiting up
    /// to `waitMs` for them; true when none of them still runs.
    bool ReleaseAbandonedThreads(unsigned waitMs);

    /// For a caller that is its own reader: opens the data source of SetRun's link type
    /// as Start opens it, with the parse state at the beginning of a record, but starts
    /// no reader thread and no run (nothing is journaled but a failure, IsRunning stays
    /// false). The caller then runs the decoders on one thread of its own, as fast as
    /// the bytes come (the benchmarks),
    /// and ends with CloseSourceWithoutReader. False when it did not open, while a run
    /// is active, and while a reader given up on still holds the source.
    bool OpenSourceWithoutReader(int port, const char* address);
    void CloseSourceWithoutReader();

    /// 1 a byte was read, 0 none waiting, -1 the link is lost (a network peer that
    /// closed, or a serial device that failed or went away). The source is read a block
    /// at a time (what is waiting, up to kReadBlock bytes) and handed out a byte at a
    /// time, so that a record costs a system call, not one for each of its bytes.
    int ReadSourceByte(unsigned char* byte);
    static constexpr std::size_t kReadBlock = 4096;
    /// Most bytes one decoder call takes. A source that never stops sending must not
    /// keep the reader from its stop request: after this many bytes the call gives
    /// back with nothing completed, and the record in hand goes on in the next call.
    static constexpr int kDecodeByteLimit = 1024;
    /// The decoders: each pulls the waiting bytes from the source through its protocol's
    /// parser (core/decode). 1 a passing was completed (both out-parameters set), 0
    /// nothing completed (no more bytes waiting, or the byte limit reached), -1 the link
    /// is lost. The reader runs the one of the run's protocol (ProtocolRow).
    int DecodeTranx2(unsigned* transponder, double* lapSeconds);
    int DecodeTranx25(unsigned* transponder, double* lapSeconds);
    /// Reads nothing and yields nothing: 0. What the reader runs for a protocol whose
    /// passings are not decoded.
    int DecodeNone(unsigned* transponder, double* lapSeconds);
    /// The decoder of SetRun's protocol, with the parser Start (or
    /// OpenSourceWithoutReader) made for the run, which keeps its state from call to
    /// call; DecodeNone for a protocol that decodes nothing.
    int DecodeRunProtocol(unsigned* transponder, double* lapSeconds);
    /// Short laps of the current (or last) run.
    unsigned long RunShortLaps() const { return m_nRunShortLaps.load(std::memory_order_relaxed); }

    /// The window has begun handling `message`, one that only flashes a lamp: the next
    /// one of its kind may be posted. Called on the user-interface thread, first thing
    /// in the message's handler.
    void MessageHandled(unsigned message) { m_postGate.Handled(message); }

    /// The wait before try `nTry` (0 first) to get a lost source back: 1, 2, 4 and 8 s,
    /// then 10 s each.
    static unsigned RetryDelayMs(unsigned nTry);

private:
    using Clock = std::chrono::steady_clock;

    static unsigned ReaderThreadProc(void* arg);
    void ReaderLoop();
    /// What the reader waits for before its next round: the source's bytes as well as
    /// its exit event, or the event alone; and until when at the latest (max: no limit).
    struct ReaderWait {
        bool bSource;
        Clock::time_point until;
    };
    /// The wait after a round that decoded `result` (`bReading`: the source was read;
    /// `bReadyButEmpty`: it was found ready and gave nothing).
    ReaderWait NextWait(int result, bool bReading, bool bReadyButEmpty, Clock::time_point nextTry);
    /// Before the window first hears of a link lost for good (its Stop drops the queue):
    /// waits until the channel has sent every record queued, within a bound, ended early
    /// by the exit event.
    void LetQueuedRecordsOut(plat::EventHandle exitEvent);
    /// One wait, the only one between the reader's rounds: true when the exit event is
    /// set. The first source that cannot be waited on puts the run on a timer
    /// (m_bPolling), which the journal hears of once.
    bool WaitForWork(plat::EventHandle exitEvent, const ReaderWait& wait);
    /// The reader's part of a lost link: the source is closed, the window told, and the
    /// first try set for after RetryDelayMs(0).
    void LoseLink(unsigned& nTry, Clock::time_point& nextTry);
    /// Try `nTry` (from 1) to get the lost source back; true when it is open again. The
    /// journal hears of each failed try and of the link back.
    bool TryReconnect(plat::EventHandle exitEvent, unsigned nTry);
    /// After each round while the link is up: when the decoder last sent a byte, and whether
    /// it has been silent for longer than the run allows. `bReading`: the reader read the
    /// source this round (no silence is counted while it does not).
    void WatchSilence(bool bReading, unsigned& nTry, Clock::time_point& nextTry);
    /// Opens the run's source (m_nSourcePort, m_strAddress); a TCP connect gives up
    /// when `giveUp` says so. `failure` says why it did not open.
    bool OpenSource(const CTcpClient::GiveUp& giveUp, LinkFailure& failure);
    bool ConnectTcpSource(int port, const char* address, const CTcpClient::GiveUp& giveUp, LinkFailure& failure);
    bool OpenSerialSource(int port, LinkFailure& failure);
    void CloseSource();
    /// Reads what the source has waiting into m_readBlock; as ReadSourceByte.
    int ReadSourceBlock();
    /// Forgets an abandoned reader that has ended since, closes the source it was
    /// reading and its exit event; false while it still runs.
    bool ReapAbandonedReader(unsigned waitMs);

    /// The frame every decoder runs in: hands `parser` the waiting bytes one at a time,
    /// kDecodeByteLimit at most, until one completes a passing the lap-time table
    /// takes. Status marks go to OnStatusMark. Returns as the decoders do.
    int DecodeWith(IRecordParser& parser, unsigned* transponder, double* lapSeconds);
    /// A record read to its end: its passing goes through the lap-time table and the
    /// window hears of it. False when the table refused it (that passing is lost and
    /// the stream goes on) or its lap was short (journaled, not sent).
    bool TakePassing(unsigned number, double seconds, unsigned* transponder, double* lapSeconds);
    /// The run's minimum lap as the table takes it: 0 when off or out of range.
    int RunMinLapMs() const;

    /// The run's journal lines at its start: what it uses, the link made, and a
    /// protocol that decodes nothing.
    void JournalRunStart(int port, const char* address);
    /// The data source as the journal names it: "COM3 (/dev/ttyUSB0) at 9600 baud" (or
    /// without its speed) or "192.168.1.50:5100".
    std::string SourceText(int port, const char* address, bool bWithBaud = true) const;
    /// A status mark came: the window's lamp and the journal's count.
    void OnStatusMark();
    /// Start failed on the source: records it for LastStartFailure.
    void SetStartFailure(int port, const char* address, const LinkFailure& failure);

    /// Lamp-only messages (passing, status mark, record queued, and any other message
    /// that only flashes a lamp, whichever thread of the run posts it) go through this
    /// gate, so a flooding source cannot pile them up in the window's queue; a lost link
    /// is posted directly. Declared first so that it outlives every thread of a run,
    /// an abandoned one included.
    CPostGate m_postGate;
    CTxChannel m_tx;
    /// ComType of the current or next run.
    int m_nComType = 0;
    /// ProtocolType of the current or next run (index into m_protocols).
    ProtocolType m_nProtocolType = ProtocolType::ZuvadozoTsd;
    /// The current or next run rides out a lost link (SetRun).
    bool m_bReconnect = false;
    /// MinLapMs of the current or next run, as given.
    int m_nMinLapMs = 0;
    /// The run's parser, made by Start for the reader (or for a caller that is its own
    /// reader); null for a protocol that decodes nothing.
    std::unique_ptr<IRecordParser> m_pParser;
    /// What the run's parser says beside its passings, for the journal (reader thread).
    CDecoderNotes m_notes;
    std::vector<std::string> m_linkTypes;
    std::vector<std::string> m_protocols;
    SqlDatabase m_db;
    plat::NotifyHandle m_hNotifyWnd = nullptr;
    /// The notify target while a run's reader exists, for the writer's word on its line
    /// (the writer thread reads it; it outlives the run's reader).
    std::atomic<plat::NotifyHandle> m_hLineNotify{nullptr};
    /// Reader thread of the current run; null when idle. Atomic because the reader
    /// names its exit event from it.
    std::atomic<plat::ThreadHandle> m_hReaderThread{nullptr};
    CSerialPort m_sourcePort;
    CTcpClient m_tcp;

    CRunJournal* m_pJournal = nullptr;
    /// Passings of the current run so far; each one's number is its record's number.
    std::atomic<unsigned long> m_nRunPassings{0};
    std::atomic<unsigned long> m_nRunStatusMarks{0};
    std::atomic<unsigned long> m_nRunShortLaps{0};
    /// The decoder's passing time of the passing a decoder yielded last (reader thread).
    double m_dLastPassingTime = 0.0;
    /// The block read from the source and not yet handed out (reader thread); emptied
    /// whenever the source is opened or closed, as the link's bytes go with it.
    unsigned char m_readBlock[kReadBlock] = {};
    std::size_t m_nReadAt = 0;
    std::size_t m_nReadEnd = 0;
    /// The last decoder call stopped at kDecodeByteLimit; the last wait found the source
    /// ready; the run's source cannot be waited on and is looked at on a timer (reader
    /// thread).
    bool m_bByteLimitReached = false;
    bool m_bSourceWasReady = false;
    bool m_bPolling = false;
    /// Why ReadSourceByte found the link lost (reader thread).
    std::string m_strLinkLostReason;
    LinkFailure m_linkLostFailure;
    /// The silence limit of the current or next run (SetSilenceLimit).
    unsigned m_nSilenceS = kSilenceDefaultS;
    /// Bytes the source gave, and how many of them WatchSilence has seen, when the last
    /// of them came and when the link was called silent (reader thread). Counted, not
    /// timed, per byte: a flood pays one increment a byte and one clock a round.
    unsigned long long m_nSourceBytes = 0;
    unsigned long long m_nSourceBytesSeen = 0;
    Clock::time_point m_lastByteAt{};
    /// When the link was lost, for the journal's line when it is back (reader thread).
    Clock::time_point m_linkLostAt{};
    /// What Start and the reader found wrong with the source; under m_failureLock, as
    /// the reader writes the loss while the window may read it.
    mutable std::mutex m_failureLock;
    SourceFailure m_startFailure;
    LinkLoss m_linkLoss;
    /// The source as Start was given it, for the loss (the reader thread reads it).
    SourceFailure m_runSource;
    /// Start's port and address, for the journal's lines about the link.
    std::string m_strSource;

    /// The run's exit event, made by Start before the reader runs so that a stop
    /// request can never come before the event exists; the reader waits on this same
    /// handle and Stop sets it.
    plat::EventHandle m_hExitEvent = nullptr;
    /// A reader that did not end within the bound of Stop. It cannot be killed, so
    /// the source it reads and the exit event it waits on stay until it has ended, and
    /// Start refuses meanwhile.
    plat::ThreadHandle m_hAbandonedReader = nullptr;
    plat::EventHandle m_hAbandonedExitEvent = nullptr;
    /// The run's source as Start was given it, for the reader to open again. Written
    /// only while no reader exists.
    int m_nSourcePort = 0;
    std::string m_strAddress;
    std::atomic<bool> m_bLinkUp{false};
    std::atomic<bool> m_bSilent{false};
    std::atomic<bool> m_bCancelStart{false};
    /// Held from a run's start to its Stop, on the thread that calls both (on Windows
    /// the request belongs to that thread), never on the thread a Waiter runs.
    plat::CKeepAwake m_keepAwake;
};
