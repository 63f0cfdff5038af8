#pragma once
// What a decoder's parser does: it takes the data source's bytes one at a time and says
// what each byte completed. It reads nothing itself, starts no thread and knows no
// engine; the engine pulls the bytes from its source and acts on what comes back.
//
// Threading contract: a parser is used by one thread at a time (the run's reader, or a
// test). The Tranx parsers keep their record in a DecoderParseState
// (core/decode/decoder_state.h); the others keep their state in themselves.

#include <cstdint>
#include <string_view>

/// What a parser has to say beside a passing or a status mark: a record it dropped, and
/// why, or what it noticed about a passing it took. The engine journals it.
enum class ParseNote : unsigned char {
    None,
    // A record dropped (the result is Nothing).
    BadLength,  ///< its length field (a) is not its size (b)
    BadChecksum,  ///< its checksum field (a) is not the sum of its bytes (b)
    FieldsOverrun,  ///< a field runs past the record's end
    TooLong,  ///< more than the bound (a bytes) before its end: abandoned
    CutShort,  ///< a new record began before this one ended
    NoTransponderOrTime,  ///< a passing without one of them
    Repeated,  ///< a passing (number a) already taken in this run
    UnknownRegistration,  ///< a passing of a registration (text) no competitor has
    BadTime,  ///< a passing of registration text whose time is no time
    // With a passing taken (the result is Passing).
    NumbersMissed,  ///< the decoder's passing numbers a to b never came
    NumberingBegunAgain,  ///< the passing's number a is not above the last, b
};

/// The numbers and the text a note names (see ParseNote).
struct ParseNoteDetail {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    /// Lives in the parser until its next Take.
    std::string_view text;
};

/// What one byte completed. Small enough to come back in registers: a parser returns one
/// for every byte, and what a note names is asked of the parser (NoteDetail) only when
/// there is one.
struct ParseResult {
    enum class Kind : unsigned char {
        Nothing,  ///< the byte is part of a record, or of nothing
        StatusMark,  ///< the decoder's status mark between records
        Passing,  ///< the end of a record: a transponder passed
    };
    Kind kind = Kind::Nothing;
    ParseNote note = ParseNote::None;
    /// Passing: the transponder number as decoded (32 bits) and the passing time in
    /// seconds.
    unsigned transponder = 0;
    double seconds = 0.0;

    static ParseResult Nothing() { return {}; }
    static ParseResult StatusMark()
    {
        ParseResult r;
        r.kind = Kind::StatusMark;
        return r;
    }
    static ParseResult Passing(unsigned transponder, double seconds)
    {
        ParseResult r;
        r.kind = Kind::Passing;
        r.transponder = transponder;
        r.seconds = seconds;
        return r;
    }
    /// `this` with a note: a record dropped, or a note beside a passing.
    ParseResult With(ParseNote why) const
    {
        ParseResult r = *this;
        r.note = why;
        return r;
    }
    static ParseResult Dropped(ParseNote why) { return Nothing().With(why); }
};

/// One protocol's grammar, a byte at a time.
class IRecordParser {
public:
    virtual ~IRecordParser() = default;
    virtual ParseResult Take(unsigned char byte) = 0;
    /// What the note of the last Take's result names; valid until the next Take.
    virtual ParseNoteDetail NoteDetail() const { return {}; }
    /// The link was made again within the run: a record in hand is gone with the old
    /// link, while what the run has learnt from the decoder stays. The Tranx parsers'
    /// record is in the shared state, which the engine puts back itself.
    virtual void NewLink() {}
};
