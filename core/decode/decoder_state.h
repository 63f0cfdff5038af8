#pragma once
// Parse state of the decoders. It belongs to the process, not to an engine, and carries
// a record from one decoder call to the next within a run. Every start puts it back to
// the beginning of a record, so no run continues a record cut by the end of the
// previous one. Both Tranx decoders share the one step variable, each reading it with
// its own meaning (Tranx-2: 0-19, Tranx-2.5: 0-9): a Tranx-2 record cut after its
// tenth digit leaves a step the Tranx-2.5 parser leaves only at an SOH.
//
// Threading contract: the process-wide state is used only by the reader thread of the
// running engine (or by a caller that reads the source itself while no run is active),
// and reset by Start before that reader exists; runs never overlap, since each reader
// is joined (or, abandoned, waited for) before the next one is started. A parser may
// also be given a state of its own (tests).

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
/// Puts the parse state back to the beginning of a record, as the process starts.
void ResetDecoderState();
