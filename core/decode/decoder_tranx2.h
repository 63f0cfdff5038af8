#pragma once
// The "AMB Tranx-2/Compatibility" grammar: '$', then 18 hexadecimal digits (first field
// 2, second field 2, transponder 6, passing time in ms 8), anything, CR. A '#' between
// records is the decoder's status mark.

#include "core/decode/decoder_state.h"
#include "core/decode/record_parser.h"

/// Value of one hexadecimal digit; any other byte gives its own upper-cased value.
int HexDigitValue(unsigned char byte);

class CTranx2Parser final : public IRecordParser {
public:
    explicit CTranx2Parser(DecoderParseState& state = DecoderState()) : m_state(state) {}
    /// A passing at the CR after the 18th digit, with the time in seconds.
    ParseResult Take(unsigned char byte) override;

private:
    DecoderParseState& m_state;
};
