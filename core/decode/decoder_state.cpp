#include "core/decode/decoder_state.h"

DecoderParseState& DecoderState()
{
    static DecoderParseState state;
    return state;
}

void ResetDecoderState()
{
    DecoderState() = DecoderParseState();
}
