#pragma once
// The "AMB Tranx-3/P3" grammar: binary records between a start byte 0x8E and an end byte
// 0x8F, with 0x8D escaping the byte after it (which stands for itself minus 0x20). A
// record, once unescaped: start, version (1), length (u16 LE, the whole record),
// checksum (u16 LE), flags (u16), record type (u16 LE), fields as tag (1), size (1) and
// value (little-endian), end. A PASSING record (type 1) is a passing; a STATUS record
// (type 2) is the decoder's status mark; every other type is ignored.
//
// The parser keeps its own state: the record in hand, and what the run has taken so
// far, so that a passing the decoder sends again is not taken twice and a gap in the
// decoder's passing numbers is told. A new parser starts a run; NewLink drops only the
// record in hand.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/decode/decoder_state.h"
#include "core/decode/record_parser.h"

/// The records' checksum: CRC-16 over polynomial 0x1021 (most significant bit first),
/// by a table, from 0xFFFF, no final xor ("123456789" gives 0xA69D). Over a record it
/// is taken with the checksum field set to 0.
std::uint16_t P3Checksum(const unsigned char* bytes, std::size_t size);

/// What a parser has seen since it was made.
struct P3Counts {
    unsigned long records = 0;  ///< records read to their end byte
    unsigned long goodChecksums = 0;
    unsigned long badChecksums = 0;
    unsigned long badLengths = 0;
    unsigned long overruns = 0;
    unsigned long tooLong = 0;
    unsigned long cutShort = 0;
    unsigned long passings = 0;  ///< PASSING records taken
    unsigned long repeated = 0;  ///< PASSING records sent again, not taken
    unsigned long incomplete = 0;  ///< PASSING records without a transponder or a time
    unsigned long statusMarks = 0;
};

class CP3Parser final : public IRecordParser {
public:
    /// The largest record, start and end bytes included, once unescaped.
    static constexpr std::size_t kMaxRecord = 1024;
    /// Passings remembered to tell one sent again, by their number: the last this many
    /// numbers are told apart (a power of two; a number takes the place of the one this
    /// many before it).
    static constexpr std::size_t kRememberedPassings = 65536;

    /// The shared state of the Tranx parsers is not used: the state is the parser's own.
    explicit CP3Parser(DecoderParseState& = DecoderState()) {}
    /// A passing or a status mark at a record's end byte; a record that is wrong is
    /// dropped with its note.
    ParseResult Take(unsigned char byte) override;
    void NewLink() override;
    ParseNoteDetail NoteDetail() const override { return m_noteDetail; }
    const P3Counts& Counts() const { return m_counts; }

private:
    /// `r`, whose note names `a` and `b`.
    ParseResult Noted(ParseResult r, std::uint32_t a, std::uint32_t b = 0)
    {
        m_noteDetail = {a, b, {}};
        return r;
    }

    ParseResult Append(unsigned char byte);
    /// The record collected: its length, its checksum, its fields, then what it is.
    ParseResult Check();
    ParseResult TakePassing(bool hasNumber, std::uint32_t number, std::uint32_t transponder, std::uint64_t timeUs);

    enum class Frame : unsigned char {
        Outside,  ///< waiting for a start byte
        Inside,
        Escaped,  ///< the byte before was the escape byte
        Abandoned,  ///< too long: nothing counts until the next start byte
    };
    Frame m_frame = Frame::Outside;
    std::size_t m_size = 0;
    unsigned char m_record[kMaxRecord] = {};

    // What the run has taken, by the decoder's passing number: a table with a place for
    // each number modulo its size, made at the first numbered passing, so that a passing
    // costs no allocation.
    struct Taken {
        std::uint64_t timeUs = 0;
        std::uint32_t number = 0;
        std::uint32_t transponder = 0;
        bool bUsed = false;
    };
    bool m_bNumbered = false;
    std::uint32_t m_nLastNumber = 0;
    std::vector<Taken> m_taken;
    P3Counts m_counts;
    ParseNoteDetail m_noteDetail;
};
