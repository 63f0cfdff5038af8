#pragma once
// What the decoders say beside their passings and status marks (ParseNote), as the
// journal gets it. Records dropped come to at most one line a second: the first of a
// quiet second is written at once with what was wrong with it, the ones after it are
// counted, by reason, into the next line, which names the count since the last one.
// What a decoder's passing numbers tell (numbers that never came, a numbering that began
// again) is a warning, at once.
//
// Threading contract: one thread at a time, the run's reader (or a caller that reads the
// source itself); Begin while no reader exists, and Flush by the thread that stopped the
// reader once it has ended.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/decode/record_parser.h"
#include "core/journal/run_journal.h"

class CDecoderNotes {
public:
    using Clock = std::chrono::steady_clock;
    /// Records dropped get one line in this time at most.
    static constexpr std::chrono::seconds kDropLinePeriod{1};
    /// Registrations named in one line at most.
    static constexpr std::size_t kNamedRegistrations = 8;

    /// A new run, written to `journal` (none: nothing is written), its lines naming the
    /// protocol `protocol`.
    void Begin(CRunJournal* journal, std::string protocol);
    /// A note (not ParseNote::None) and what it names (`detail`), which came at `now`.
    void Take(ParseNote note, const ParseNoteDetail& detail, Clock::time_point now);
    /// Writes the records counted since the last line once its second has passed.
    void Flush(Clock::time_point now);
    /// Writes them now: the run ends.
    void FlushAll();
    /// When Flush has a line to write, if nothing else comes: Clock::time_point::max()
    /// while none is counted. A reader that sleeps between bytes wakes for it.
    Clock::time_point NextFlush() const
    {
        if (m_nPending == 0)
            return Clock::time_point::max();
        return m_bAnyLine ? m_lastLine + kDropLinePeriod : Clock::time_point{};
    }
    /// Records dropped since Begin.
    unsigned long DroppedTotal() const { return m_nDroppedTotal; }

private:
    static bool IsDrop(ParseNote note);
    void WriteDrops(Clock::time_point now);

    CRunJournal* m_pJournal = nullptr;
    std::string m_strProtocol;
    bool m_bAnyLine = false;
    Clock::time_point m_lastLine{};
    unsigned long m_nDroppedTotal = 0;

    // Counted since the last line.
    unsigned long m_nPending = 0;
    /// By reason, index ParseNote.
    std::vector<unsigned long> m_pendingByReason;
    /// Registrations of $J records without their $A, each once, in the order they came,
    /// the first kNamedRegistrations; and whether there were others.
    std::vector<std::string> m_pendingRegistrations;
    bool m_bMoreRegistrations = false;
    /// What the one record counted was, when only one was.
    std::string m_strPendingDetail;
};
