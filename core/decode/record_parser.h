#pragma once
// What a decoder's parser does: it takes the data source's bytes one at a time and says
// what each byte completed. It reads nothing itself, starts no thread and knows no
// engine; the engine pulls the bytes from its source and acts on what comes back.
//
// Threading contract: a parser is used by one thread at a time (the run's reader, or a
// test); it keeps its record in a DecoderParseState (core/decode/decoder_state.h).

/// What one byte completed.
struct ParseResult {
    enum class Kind {
        Nothing,  ///< the byte is part of a record, or of nothing
        StatusMark,  ///< the decoder's status mark between records
        Passing,  ///< the end of a record: a transponder passed
    };
    Kind kind = Kind::Nothing;
    /// Passing: the transponder number as decoded (32 bits) and the passing time in
    /// seconds.
    unsigned transponder = 0;
    double seconds = 0.0;

    static ParseResult Nothing() { return {}; }
    static ParseResult StatusMark() { return {Kind::StatusMark, 0, 0.0}; }
    static ParseResult Passing(unsigned transponder, double seconds) { return {Kind::Passing, transponder, seconds}; }
};

/// One protocol's grammar, a byte at a time.
class IRecordParser {
public:
    virtual ~IRecordParser() = default;
    virtual ParseResult Take(unsigned char byte) = 0;
};
