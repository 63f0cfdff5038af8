#pragma once
// The "RMonitor" grammar: the text feed of scoring software, one record a line (LF, a CR
// before it dropped), fields separated by commas outside double quotes. "$A" tells which
// transponder the competitor with a registration carries, "$I" forgets them all (a new
// session), "$J" is a passing of that registration at its total time, "$F" the feed's
// heartbeat (the status mark). Every other line is ignored.
//
// The parser keeps its own state: the line in hand, and the registrations the run has
// been told of. A new parser starts a run; NewLink drops only the line in hand.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/decode/decoder_state.h"
#include "core/decode/record_parser.h"

/// "HH:MM:SS.ddd" (hours of any width, the fraction optional) in seconds; false for a
/// text that is no such time.
bool ParseRMonitorTime(const std::string& text, double& seconds);

class CRMonitorParser final : public IRecordParser {
public:
    /// The longest line, its line end not counted; a longer one is abandoned at its LF.
    static constexpr std::size_t kMaxLine = 1024;
    /// Competitors remembered at most: far more than any session has, and a feed that
    /// names ever new ones cannot make the parser grow without end. Beyond it a new
    /// registration is not taken (its $J is then dropped as one without its $A).
    static constexpr std::size_t kMaxRegistrations = 65536;

    /// The shared state of the Tranx parsers is not used: the state is the parser's own.
    explicit CRMonitorParser(DecoderParseState& = DecoderState()) {}
    /// A passing or a status mark at a line's LF.
    ParseResult Take(unsigned char byte) override;
    void NewLink() override;
    ParseNoteDetail NoteDetail() const override { return m_noteDetail; }

    /// Registrations known, for tests.
    std::size_t Registrations() const { return m_transponders.size(); }

private:
    ParseResult Line();

    /// The line in hand, with room for a CR after the longest.
    char m_line[kMaxLine + 1] = {};
    std::size_t m_nLine = 0;
    bool m_bTooLong = false;
    /// The line's fields, quotes taken off; kept to spare a new allocation per line.
    std::vector<std::string> m_fields;
    std::unordered_map<std::string, std::uint32_t> m_transponders;
    ParseNoteDetail m_noteDetail;
};
