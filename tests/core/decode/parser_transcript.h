#pragma once
// What a parser made of a byte stream, as one line of text a case can spell out:
//   S                    a status mark
//   P1234@121.250        a passing of transponder 1234 at 121.25 s
//   P1234@121.250+missed(2-3)  the same, the decoder's passings 2 to 3 never having come
//   P1234@121.250+again(3<9)   the same, its number 3 not above the last, 9
//   !checksum            a record dropped, and why (see Note)
// and the table of streams every parser is run through (test_parsers.cpp).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "core/decode/protocols.h"

namespace parsers {

inline std::string Note(const ParseResult& result, const ParseNoteDetail& r)
{
    const std::string a = std::to_string(r.a), b = std::to_string(r.b);
    switch (result.note) {
    case ParseNote::None: return "";
    case ParseNote::BadLength: return "!length(" + a + "," + b + ")";
    case ParseNote::BadChecksum: return "!checksum";
    case ParseNote::FieldsOverrun: return "!overrun";
    case ParseNote::TooLong: return "!toolong";
    case ParseNote::CutShort: return "!cut";
    case ParseNote::NoTransponderOrTime: return "!incomplete";
    case ParseNote::Repeated: return "!again(" + a + ")";
    case ParseNote::UnknownRegistration: return "!unknown(" + std::string(r.text) + ")";
    case ParseNote::BadTime: return "!badtime(" + std::string(r.text) + ")";
    case ParseNote::NumbersMissed: return "+missed(" + a + "-" + b + ")";
    case ParseNote::NumberingBegunAgain: return "+again(" + a + "<" + b + ")";
    }
    return "!?";
}

/// Feeds `bytes` to `parser` and appends what they completed to `transcript`.
inline void Feed(IRecordParser& parser, const std::string& bytes, std::string& transcript)
{
    for (char c : bytes) {
        const ParseResult r = parser.Take(static_cast<unsigned char>(c));
        if (r.kind == ParseResult::Kind::Nothing && r.note == ParseNote::None)
            continue;
        if (!transcript.empty())
            transcript += ' ';
        if (r.kind == ParseResult::Kind::StatusMark) {
            transcript += 'S';
        } else if (r.kind == ParseResult::Kind::Passing) {
            char passing[64];
            if (std::isfinite(r.seconds))
                std::snprintf(passing, sizeof passing, "P%u@%.3f", r.transponder, r.seconds);
            else
                std::snprintf(passing, sizeof passing, "P%u@%s", r.transponder, std::isnan(r.seconds) ? "nan" : "inf");
            transcript += passing;
        }
        transcript += Note(r, parser.NoteDetail());
    }
}

inline std::string Transcript(ProtocolType protocol, const std::string& bytes, DecoderParseState state = {})
{
    std::string transcript;
    Feed(*MakeParser(protocol, state), bytes, transcript);
    return transcript;
}

struct StreamCase {
    const char* name;
    ProtocolType protocol;
    std::string bytes;
    const char* transcript;
};

inline void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

inline std::string CaseName(const ::testing::TestParamInfo<StreamCase>& info)
{
    return info.param.name;
}

class StreamTest : public ::testing::TestWithParam<StreamCase> {};

}  // namespace parsers
