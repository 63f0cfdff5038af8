/*
 * Turns each note into text for the journal, on one of two paths. Take sends news of the numbering
 * straight out as a warning, while a dropped record is added to pending counters that Flush,
 * FlushAll and WriteDrops empty into one line. The time of the last line decides whether Flush may
 * write, and writing resets the pending state but not the run's total. Begin must come before the
 * first Take of a run, and FlushAll after the last, or the records still counted go unreported.
 */
#include "core/run/decoder_notes.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

std::string Quoted(const std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

/// "a record dropped: ...": the one record, with what was wrong with it.
std::string OneDrop(ParseNote note, const ParseNoteDetail& r)
{
    // %04X is a minimum width: four digits each make 53 characters, and even two eight-digit
    // values make 61, which still fits with the terminator.
    char hex[64];
    switch (note) {
    case ParseNote::BadLength:
        return "a record dropped: its length field says " + std::to_string(r.a) + " bytes, it has "
               + std::to_string(r.b);
    case ParseNote::BadChecksum:
        std::snprintf(hex, sizeof hex, "its checksum field is 0x%04X, its bytes sum to 0x%04X", r.a, r.b);
        return std::string("a record dropped: ") + hex;
    case ParseNote::FieldsOverrun: return "a record dropped: a field runs past its end";
    case ParseNote::TooLong: return "a record dropped: longer than " + std::to_string(r.a) + " bytes before its end";
    case ParseNote::CutShort: return "a record dropped: a new record began before its end";
    case ParseNote::NoTransponderOrTime: return "a passing dropped: it has no transponder or no time";
    case ParseNote::Repeated:
        return "a passing dropped: the decoder sent its passing " + std::to_string(r.a) + " again";
    case ParseNote::UnknownRegistration:
        return "a passing dropped: no $A has named the transponder of registration " + Quoted(r.text);
    case ParseNote::BadTime:
        return "a passing dropped: the total time of registration " + Quoted(r.text) + " is no time";
    default: return "a record dropped";
    }
}

/// The reason of a record among several, as the line that counts them names it.
const char* ReasonName(ParseNote note)
{
    switch (note) {
    case ParseNote::BadLength: return "wrong length";
    case ParseNote::BadChecksum: return "wrong checksum";
    case ParseNote::FieldsOverrun: return "a field past the end";
    case ParseNote::TooLong: return "too long";
    case ParseNote::CutShort: return "cut short";
    case ParseNote::NoTransponderOrTime: return "no transponder or time";
    case ParseNote::Repeated: return "sent again";
    case ParseNote::UnknownRegistration: return "no $A for the registration";
    case ParseNote::BadTime: return "no total time";
    default: return "other";
    }
}

// Take indexes its table by the note's value, so a drop reason numbered above NumberingBegunAgain
// would fall outside it.
constexpr std::size_t kReasons = static_cast<std::size_t>(ParseNote::NumberingBegunAgain) + 1;

}  // namespace

bool CDecoderNotes::IsDrop(ParseNote note)
{
    // Defined by exclusion: a new ParseNote counts as a drop unless it is listed here, and reads
    // "a record dropped" or "other" until OneDrop and ReasonName know it.
    return note != ParseNote::None && note != ParseNote::NumbersMissed && note != ParseNote::NumberingBegunAgain;
}

// Assigning a fresh object clears the total, the time of the last line and whatever is still
// pending, without writing it.
void CDecoderNotes::Begin(CRunJournal* journal, std::string protocol)
{
    *this = CDecoderNotes();
    m_pJournal = journal;
    m_strProtocol = std::move(protocol);
}

void CDecoderNotes::Take(ParseNote note, const ParseNoteDetail& detail, Clock::time_point now)
{
    if (note == ParseNote::NumbersMissed || note == ParseNote::NumberingBegunAgain) {
        if (m_pJournal == nullptr)
            return;
        // Both ends are inclusive: 7 and 7 give "passing 7 never arrived", 7 and 9 give "passings
        // 7 to 9 never arrived".
        if (note == ParseNote::NumbersMissed)
            m_pJournal->Warning(m_strProtocol + ": the decoder's "
                                + (detail.a == detail.b ? "passing " + std::to_string(detail.a) + " never arrived"
                                                        : "passings " + std::to_string(detail.a) + " to "
                                                              + std::to_string(detail.b) + " never arrived"));
        else
            m_pJournal->Warning(m_strProtocol + ": the decoder's passing numbers began again: "
                                + std::to_string(detail.a) + " after " + std::to_string(detail.b));
        return;
    }
    if (!IsDrop(note))
        return;

    // Counted even without a journal, so DroppedTotal holds either way.
    ++m_nDroppedTotal;
    // Sized at the first drop of a run; WriteDrops zeroes the entries but keeps the size, so the
    // index below stays valid.
    if (m_pendingByReason.empty())
        m_pendingByReason.assign(kReasons, 0);
    ++m_nPending;
    ++m_pendingByReason[static_cast<std::size_t>(note)];
    // A few names are enough to go on; a flood of them must not cost a search each.
    if (note == ParseNote::UnknownRegistration
        && std::find(m_pendingRegistrations.begin(), m_pendingRegistrations.end(), detail.text)
               == m_pendingRegistrations.end()) {
        if (m_pendingRegistrations.size() < kNamedRegistrations)
            m_pendingRegistrations.emplace_back(detail.text);
        else
            m_bMoreRegistrations = true;
    }
    // The detail is at hand only during this call, so the sentence is built now; once a second
    // record is pending, WriteDrops uses the counts instead.
    if (m_nPending == 1)
        m_strPendingDetail = OneDrop(note, detail);
    // The first of a quiet second goes out at once.
    Flush(now);
}

void CDecoderNotes::Flush(Clock::time_point now)
{
    // After a line at 10.0 s, drops at 10.2 and 10.6 only count, and a call at 11.0 writes both.
    // The >= matches NextFlush, so a reader waking exactly then finds the line due.
    if (m_nPending > 0 && (!m_bAnyLine || now - m_lastLine >= kDropLinePeriod))
        WriteDrops(now);
}

void CDecoderNotes::FlushAll()
{
    if (m_nPending > 0)
        WriteDrops(Clock::now());
}

void CDecoderNotes::WriteDrops(Clock::time_point now)
{
    std::string text;
    if (m_nPending == 1) {
        text = m_strPendingDetail;
    } else {
        text = std::to_string(m_nPending) + " records dropped" + (m_bAnyLine ? " since the last such line: " : ": ");
        bool first = true;
        // Reasons come in the order of their enum values, not of arrival, as in "3 records dropped
        // since the last such line: 2 wrong checksum, 1 too long".
        for (std::size_t i = 0; i < m_pendingByReason.size(); ++i) {
            if (m_pendingByReason[i] == 0)
                continue;
            const ParseNote note = static_cast<ParseNote>(i);
            text += (first ? "" : ", ") + std::to_string(m_pendingByReason[i]) + " " + ReasonName(note);
            first = false;
            if (note != ParseNote::UnknownRegistration)
                continue;
            text += " (";
            for (std::size_t k = 0; k < m_pendingRegistrations.size(); ++k)
                text += (k == 0 ? "" : ", ") + Quoted(m_pendingRegistrations[k]);
            text += m_bMoreRegistrations ? " and others)" : ")";
        }
    }
    if (m_pJournal != nullptr)
        m_pJournal->RecordDropped(m_strProtocol + ": " + text);
    // Without a journal the state moves on just the same, so the counts don't pile up.
    m_bAnyLine = true;
    m_lastLine = now;
    m_nPending = 0;
    std::fill(m_pendingByReason.begin(), m_pendingByReason.end(), 0ul);
    m_pendingRegistrations.clear();
    m_bMoreRegistrations = false;
    m_strPendingDetail.clear();
}
