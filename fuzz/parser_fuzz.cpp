// Fuzz target for the parsers that keep their own state: CP3Parser and CRMonitorParser.
// The input's bytes go one at a time into the real parser, made anew at each new run (as
// Start makes one) and told of a link made again now and then (as the reader tells it
// after a lost link comes back). Each passing goes through a real lap-time table with a
// minimum lap, as the engine hands it on.
//
// Input: one control byte, then the decoder's byte stream.
//   bits 0-2  longest stretch between two chances of a new run or link: 1, 2, 4, 16, 64,
//             256, 4096 bytes or the whole stream
//   bit 3     now and then a new run between stretches (lap table cleared, a new parser)
//   bit 4     now and then a link made again between stretches
//   bits 5-7  the minimum lap: 0 (off), 1, 200, 1000, 60000, 3600000 ms, ...
// The lengths of the stretches come from a generator seeded by the whole input.
//
// Properties: no crash or undefined behaviour; a passing or a status mark only at a
// record's end byte (P3 0x8F, RMonitor LF), a dropped record's note only with nothing
// completed and a numbering note only with a passing; a passing's time is finite and not
// negative (P3: microseconds / 10^6 of a 64-bit count; RMonitor: a total time); the P3
// counts add up (every record read to its end is one of its kinds); a short lap is at
// least 0 and below the minimum, and never a transponder's first passing; the record
// built from a passing is well-formed.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "core/decode/decoder_p3.h"
#include "core/decode/decoder_rmonitor.h"
#include "decoder_rig.h"

#ifndef VAVI_FUZZ_PROTOCOL
#define VAVI_FUZZ_PROTOCOL 5
#endif

namespace {

constexpr bool kP3 = VAVI_FUZZ_PROTOCOL == 5;
constexpr unsigned char kRecordEnd = kP3 ? 0x8F : '\n';
constexpr int kMinimumLaps[] = {0, 1, 200, 1000, 60000, 3600000, 0, 1500};

std::unique_ptr<IRecordParser> NewParser()
{
    if (kP3)
        return std::make_unique<CP3Parser>();
    return std::make_unique<CRMonitorParser>();
}

void CheckP3Counts(const IRecordParser& parser)
{
    if (!kP3)
        return;
    const P3Counts& n = static_cast<const CP3Parser&>(parser).Counts();
    FUZZ_CHECK(n.records == n.badLengths + n.badChecksums + n.goodChecksums);
    FUZZ_CHECK(n.goodChecksums >= n.overruns + n.statusMarks + n.passings + n.repeated + n.incomplete);
}

bool IsDrop(ParseNote note)
{
    return note != ParseNote::None && note != ParseNote::NumbersMissed && note != ParseNote::NumberingBegunAgain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool newRuns = (data[0] & 0x08) != 0;
    const bool newLinks = (data[0] & 0x10) != 0;
    const int minimumMs = kMinimumLaps[data[0] >> 5];

    // Each input is a new run.
    SqlDatabase& db = fuzzrig::Table();
    ClearLapTable(db);
    std::set<unsigned> seen;
    std::unique_ptr<IRecordParser> parser = NewParser();

    const auto take = [&](unsigned char byte) {
        const ParseResult r = parser->Take(byte);
        if (r.kind != ParseResult::Kind::Nothing)
            FUZZ_CHECK(byte == kRecordEnd);
        if (IsDrop(r.note))
            FUZZ_CHECK(r.kind == ParseResult::Kind::Nothing);
        if (r.note == ParseNote::NumbersMissed || r.note == ParseNote::NumberingBegunAgain)
            FUZZ_CHECK(kP3 && r.kind == ParseResult::Kind::Passing);
        if (r.note == ParseNote::NumbersMissed)
            FUZZ_CHECK(parser->NoteDetail().a <= parser->NoteDetail().b);
        if (r.kind != ParseResult::Kind::Passing)
            return;
        FUZZ_CHECK(std::isfinite(r.seconds) && r.seconds >= 0.0);
        bool isShort = false;
        const double lap = RecordPassing(db, static_cast<int>(r.transponder), r.seconds, minimumMs, &isShort);
        const bool first = seen.insert(r.transponder).second;
        if (first)
            FUZZ_CHECK(lap == 0.0 && !isShort);
        if (isShort)
            FUZZ_CHECK(lap >= 0.0 && lap * 1000.0 < minimumMs + 0.05);
        if (!isShort)
            fuzzrig::CheckRecord(r.transponder, lap);
    };
    // A new run, as Start begins one: an empty table and a new parser; or a link made
    // again, which drops only the record in hand.
    const auto between = [&](fuzzrig::Rng& rng) {
        CheckP3Counts(*parser);
        if (newRuns && rng.Next() % 8 == 0) {
            parser = NewParser();
            ClearLapTable(db);
            seen.clear();
        } else if (newLinks && rng.Next() % 4 == 0) {
            parser->NewLink();
        }
    };
    fuzzrig::FeedInStretches(data, size, take, between);
    return 0;
}
