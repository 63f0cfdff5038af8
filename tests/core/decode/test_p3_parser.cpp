// The "AMB Tranx-3/P3" grammar byte by byte: records built here (decoder_records.h), right
// or wrong in one way each, with escapes wherever a byte needs one, and the recorded
// streams of a real decoder where they are there.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/decode/decoder_p3.h"
#include "support/decoder_records.h"
#include "parser_transcript.h"

namespace {

using namespace rig;
using parsers::CaseName;
using parsers::StreamCase;
using parsers::StreamTest;
using parsers::Transcript;

constexpr ProtocolType kP3 = ProtocolType::Tranx3;
/// A field the bridge does not read, to pad a record to a size.
constexpr unsigned char kUnread = 0x70;

const std::string kExample = P3Passing(1, 1234, 121250000);

/// A passing with only the fields given.
std::string Passing(const std::vector<P3Field>& fields, const P3Faults& faults = {})
{
    return P3(kP3Passing, fields, faults);
}

/// A passing of 1234 at 10 s padded with unread fields to `size` bytes once unescaped.
std::string PassingOfSize(std::size_t size)
{
    std::vector<P3Field> fields = {P3U32(kP3Transponder, 1234), P3U64(kP3Rtc, 10000000)};
    std::size_t now = P3Unescaped(kP3Passing, fields).size();
    while (now < size) {
        // A field takes two bytes and its value: never leave one byte over.
        std::size_t value = std::min<std::size_t>(255, size - now - 2);
        if (size - now - 2 - value == 1)
            --value;
        fields.push_back({kUnread, std::string(value, 'x')});
        now += value + 2;
    }
    return P3(kP3Passing, fields);
}

/// Whether any of the bytes at [at, at + 2) of the unescaped record needs an escape.
bool NeedsEscape(const std::string& unescaped, std::size_t at)
{
    for (std::size_t i = at; i < at + 2; ++i) {
        const unsigned char c = static_cast<unsigned char>(unescaped[i]);
        if (c >= 0x8D && c <= 0x8F)
            return true;
    }
    return false;
}

/// A passing of 5678 at 20 s whose checksum holds a byte that is sent escaped: an
/// unread field is counted up until the sum comes out so.
std::string PassingWithEscapedChecksum()
{
    for (std::uint32_t pad = 0;; ++pad) {
        const std::string r =
            P3Unescaped(kP3Passing, {P3U32(kP3Transponder, 5678), P3U64(kP3Rtc, 20000000), P3U32(kUnread, pad)});
        if (NeedsEscape(r, 4))
            return P3Escaped(r);
    }
}

/// The unescaped passing of 1234 at 10 s, with its last field's size byte told to claim
/// `extra` more bytes than there are, sealed again so that only the fields are wrong.
std::string PassingWhoseFieldOverruns(unsigned extra)
{
    std::string r = P3Unescaped(kP3Passing, {P3U32(kP3Transponder, 1234), P3U64(kP3Rtc, 10000000)});
    r[r.size() - 1 - 8 - 1] = static_cast<char>(8 + extra);
    return P3Escaped(P3Sealed(r));
}

/// The same passing with one more byte after its fields: a tag without its size.
std::string PassingWithATagAlone()
{
    std::string r = P3Unescaped(kP3Passing, {P3U32(kP3Transponder, 1234), P3U64(kP3Rtc, 10000000)});
    r.insert(r.size() - 1, 1, '\x42');
    r.replace(2, 2, LittleEndian(r.size(), 2));
    return P3Escaped(P3Sealed(r));
}

/// A byte that needs no escape sent escaped anyway: 0x21 as 0x8D 0x41.
std::string PassingWithNeedlessEscape()
{
    const std::string r = P3Escaped(P3Unescaped(kP3Passing, {P3U32(kP3Transponder, 0x21), P3U64(kP3Rtc, 10000000)}));
    const std::size_t at = r.find('\x21');
    return r.substr(0, at) + "\x8D\x41" + r.substr(at + 1);
}

TEST(P3Checksum, CheckValue)
{
    const std::string nine = "123456789";
    EXPECT_EQ(P3Checksum(reinterpret_cast<const unsigned char*>(nine.data()), nine.size()), 0xA69D);
    EXPECT_EQ(P3Checksum(nullptr, 0), 0xFFFF);
}

TEST(P3Records, TheCasesHoldTheEscapesTheyAreFor)
{
    // Without these the escape cases below would prove nothing.
    const std::string everyField = P3Unescaped(
        kP3Passing, {P3U32(kP3Number, 0x8F8E8D), P3U32(kP3Transponder, 0x018F8E8D), P3U64(kP3Rtc, 0x8D8E8F00)},
        {0, false, 0x8D, 0x8E8F});
    EXPECT_GE(P3Escaped(everyField).size(), everyField.size() + 11);
    EXPECT_NE(PassingWithEscapedChecksum().substr(4, 3).find('\x8D'), std::string::npos);
    EXPECT_EQ(PassingOfSize(0x8E).substr(2, 3), std::string("\x8D\xAE\x00", 3));
}

INSTANTIATE_TEST_SUITE_P(
    P3, StreamTest,
    ::testing::Values(
        StreamCase{"Passing", kP3, kExample, "P1234@121.250"},
        StreamCase{"UtcTimeWhereNoRtcTime", kP3, Passing({P3U32(kP3Transponder, 1234), P3U64(kP3Utc, 60000000)}),
                   "P1234@60.000"},
        StreamCase{"RtcTimeBeforeUtcTimeInAnyOrder", kP3,
                   Passing({P3U64(kP3Utc, 60000000), P3U32(kP3Transponder, 1234), P3U64(kP3Rtc, 61500000)}),
                   "P1234@61.500"},
        StreamCase{
            "FirstOfARepeatedTagCounts", kP3,
            Passing({P3U32(kP3Transponder, 77), P3U64(kP3Rtc, 1000), P3U32(kP3Transponder, 88), P3U64(kP3Rtc, 2000)}),
            "P77@0.001"},
        // Microseconds below the millisecond are the decoder's; 1 us is 0.000001 s.
        StreamCase{"MicrosecondsAndLargestNumbers", kP3,
                   Passing({P3U32(kP3Transponder, 0xFFFFFFFF), P3U64(kP3Rtc, 4102444800123456ULL)}),
                   "P4294967295@4102444800.123"},
        StreamCase{"StatusRecordIsAStatusMark", kP3, P3Status() + kExample + P3Status(), "S P1234@121.250 S"},
        StreamCase{"OtherTypesAreIgnored", kP3,
                   P3(0x0003, {P3U32(kP3Transponder, 5)}) + P3(0x0045, {}) + P3(0x0100, {P3U32(kP3Transponder, 5)}),
                   ""},
        StreamCase{"NoiseBetweenRecords", kP3,
                   std::string("xyz\x8F\x8D\x8D\x00", 7) + kExample + "\x01\xFF\x8F" + P3Status() + "\x8D",
                   "P1234@121.250 S"},
        StreamCase{"StartInsideARecordBeginsANewOne", kP3, kExample.substr(0, 17) + kExample, "!cut P1234@121.250"},
        // The version, flags, passing number, transponder and time all hold bytes that
        // need an escape; so does the length of a record of 0x8E bytes, and a checksum.
        StreamCase{"EscapesInEveryField", kP3,
                   P3(kP3Passing,
                      {P3U32(kP3Number, 0x8F8E8D), P3U32(kP3Transponder, 0x018F8E8D), P3U64(kP3Rtc, 0x8D8E8F00)},
                      {0, false, 0x8D, 0x8E8F}),
                   "P26185357@2374.930"},
        StreamCase{"EscapeInTheLength", kP3, PassingOfSize(0x8E), "P1234@10.000"},
        StreamCase{"EscapeInTheChecksum", kP3, PassingWithEscapedChecksum(), "P5678@20.000"},
        StreamCase{"AnyByteMayBeEscaped", kP3, PassingWithNeedlessEscape(), "P33@10.000"},
        // The end byte ends a record even after an escape byte, which then stands for
        // nothing.
        StreamCase{"EndAfterAnEscapeEndsTheRecord", kP3, kExample.substr(0, kExample.size() - 1) + "\x8D\x8F",
                   "P1234@121.250"},
        StreamCase{"WrongChecksum", kP3, Passing({P3U32(kP3Transponder, 1), P3U64(kP3Rtc, 1)}, {0, true}) + kExample,
                   "!checksum P1234@121.250"},
        StreamCase{"LengthOneTooMany", kP3, Passing({P3U32(kP3Transponder, 1), P3U64(kP3Rtc, 1)}, {1}),
                   "!length(28,27)"},
        StreamCase{"LengthOneTooFew", kP3, Passing({P3U32(kP3Transponder, 1), P3U64(kP3Rtc, 1)}, {-1}),
                   "!length(26,27)"},
        StreamCase{"ShorterThanItsHeader", kP3, std::string("\x8E\x02\x05\x00\x8F", 5) + "\x8E\x8F" + kExample,
                   "!length(5,5) !length(0,2) P1234@121.250"},
        StreamCase{"FieldRunsPastTheEnd", kP3, PassingWhoseFieldOverruns(1) + PassingWhoseFieldOverruns(200),
                   "!overrun !overrun"},
        StreamCase{"TagWithoutItsSize", kP3, PassingWithATagAlone(), "!overrun"},
        StreamCase{"LargestRecord", kP3, PassingOfSize(1024), "P1234@10.000"},
        // Abandoned until the next start: its end byte, and what follows, count for nothing.
        StreamCase{"TooLongIsAbandoned", kP3, PassingOfSize(1025) + "\x8F" + P3Status() + PassingOfSize(2000),
                   "!toolong S !toolong"},
        StreamCase{"PassingWithoutTransponderOrTime", kP3,
                   Passing({P3U64(kP3Rtc, 1000)}) + Passing({P3U32(kP3Transponder, 5)})
                       + Passing({{kP3Transponder, ""}, P3U64(kP3Rtc, 1000)}),
                   "!incomplete !incomplete !incomplete"},
        // A decoder sending its passings again: what was taken is not taken twice.
        StreamCase{"RepeatedPassingIsNotTakenAgain", kP3,
                   P3Passing(7, 1234, 5000000) + P3Passing(8, 99, 6000000) + P3Passing(7, 1234, 5000000),
                   "P1234@5.000 P99@6.000 !again(7)"},
        StreamCase{"SameNumberAtAnotherTimeIsANewPassing", kP3,
                   P3Passing(7, 1234, 5000000) + P3Passing(7, 1234, 5500000), "P1234@5.000 P1234@5.500+again(7<7)"},
        StreamCase{"NumbersThatNeverCame", kP3,
                   P3Passing(1, 5, 1000000) + P3Passing(4, 5, 2000000) + P3Passing(6, 5, 3000000),
                   "P5@1.000 P5@2.000+missed(2-3) P5@3.000+missed(5-5)"},
        StreamCase{"NumberingBeginsAgain", kP3, P3Passing(120, 5, 1000000) + P3Passing(3, 5, 2000000),
                   "P5@1.000 P5@2.000+again(3<120)"},
        StreamCase{"PassingsWithoutNumbersAreAllTaken", kP3,
                   Passing({P3U32(kP3Transponder, 5), P3U64(kP3Rtc, 1000000)})
                       + Passing({P3U32(kP3Transponder, 5), P3U64(kP3Rtc, 1000000)}),
                   "P5@1.000 P5@1.000"}),
    CaseName);

// A link made again drops the record in hand, not what the run has taken.
TEST(P3Parser, NewLinkDropsTheRecordInHandOnly)
{
    DecoderParseState state;
    auto parser = MakeParser(kP3, state);
    std::string transcript;
    parsers::Feed(*parser, P3Passing(5, 1234, 1000000) + P3Passing(6, 1234, 2000000).substr(0, 20), transcript);
    parser->NewLink();
    parsers::Feed(*parser,
                  P3Passing(6, 1234, 2000000).substr(20) + P3Passing(5, 1234, 1000000) + P3Passing(6, 1234, 2000000),
                  transcript);
    EXPECT_EQ(transcript, "P1234@1.000 !again(5) P1234@2.000");
}

// ---- the recorded streams ----------------------------------------------------------

/// The recorded stream `name` as the decoder sent it: one record a line, in hex.
bool ReadCapture(const std::string& name, std::string& bytes)
{
    std::ifstream in(std::string(VAVI_CAPTURES_DIR) + "/p3/" + name);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        for (std::size_t i = 0; i + 1 < line.size(); i += 2)
            bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    }
    return true;
}

// Every record of a real decoder's stream passes the checksum as this parser sums it,
// and its passings and status records come out as the recording's README counts them.
TEST(P3Parser, RecordedStreamsOfARealDecoder)
{
    const struct {
        const char* file;
        unsigned long records, passings, statusMarks;
    } cases[] = {
        {"amb.out", 1388, 84, 1304},
        {"amb-short.out", 371, 83, 288},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string bytes;
        if (!ReadCapture(c.file, bytes))
            GTEST_SKIP() << "no recorded P3 streams in \"" VAVI_CAPTURES_DIR "\" (the shared captures folder)";
        CP3Parser parser;
        std::size_t noted = 0;
        for (char b : bytes)
            noted += parser.Take(static_cast<unsigned char>(b)).note != ParseNote::None;
        const P3Counts& n = parser.Counts();
        EXPECT_EQ(n.records, c.records);
        EXPECT_EQ(n.goodChecksums, c.records);
        EXPECT_EQ(n.badChecksums, 0u);
        EXPECT_EQ(n.passings, c.passings);
        EXPECT_EQ(n.statusMarks, c.statusMarks);
        std::printf("%s: %lu records, %lu checksums good, %lu bad, %lu passings, %lu status, %zu notes\n", c.file,
                    n.records, n.goodChecksums, n.badChecksums, n.passings, n.statusMarks, noted);
    }
}

}  // namespace
