#pragma once
// The "AMB Tranx-2.5/Enhanced" grammar: '@' TAB, then eight TAB-terminated fields (the
// third the decimal transponder, the fourth the passing time in seconds as decimal
// text), anything, CR. SOH anywhere starts over; a '#' between records is the
// decoder's status mark.

#include "core/decode/decoder_state.h"
#include "core/decode/record_parser.h"

class CTranx25Parser final : public IRecordParser {
public:
    explicit CTranx25Parser(DecoderParseState& state = DecoderState()) : m_state(state) {}
    /// A passing at the CR after the eighth field's TAB.
    ParseResult Take(unsigned char byte) override;

private:
    DecoderParseState& m_state;
};
