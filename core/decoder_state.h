#pragma once
// Parse state of the two decoders. It belongs to the process, not to an engine: it
// is not reset by a start or a stop, so a run picks up where the previous run of
// either decoder left off. Both decoders share the one step variable, each reading
// it with its own meaning (Tranx-2: 0-19, Tranx-2.5: 0-9).
//
// Threading contract: used only by the reader thread of the running engine; runs
// never overlap, since each reader is joined before the next one is started.

#include <string>

struct DecoderParseState {
    int step = 0;

    // Tranx-2 fields
    unsigned firstField = 0;
    unsigned secondField = 0;
    unsigned transponder = 0;
    unsigned timeMs = 0;

    // Tranx-2.5 fields
    unsigned transponder25 = 0;
    std::string timeText;
    double timeSeconds = 0.0;
};

/// The one process-wide parse state.
DecoderParseState& DecoderState();
/// Puts the parse state back to how the process starts. Only tests use it, to make a
/// test independent of what ran before it in the same process.
void ResetDecoderState();
