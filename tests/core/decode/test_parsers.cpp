// The decoders' grammars byte by byte: each parser fed a stream over a parse state of the
// test's own, with no source, no thread and no engine. What a stream completes is written
// as a transcript (parser_transcript.h): "S" for a status mark, "P1234@121.250" for a
// passing of transponder 1234 at 121.25 s, "!" and a name for a record dropped.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/decode/decoder_tranx2.h"
#include "core/decode/protocols.h"
#include "parser_transcript.h"

namespace {

using parsers::CaseName;
using parsers::Feed;
using parsers::StreamCase;
using parsers::StreamTest;
using parsers::Transcript;

constexpr ProtocolType kTranx2 = ProtocolType::Tranx2;
constexpr ProtocolType kTranx25 = ProtocolType::Tranx25;

// Whole, and cut anywhere. The engine makes a Tranx parser for each decoder call, whose
// record lives in the parse state, and one parser of the other protocols for a whole
// run, which keeps the record in itself: a stream cut anywhere and fed to the parsers as
// the engine makes them completes what it completes whole.
TEST_P(StreamTest, CompletesWhatTheGrammarSays)
{
    const StreamCase& c = GetParam();
    EXPECT_EQ(Transcript(c.protocol, c.bytes), c.transcript);
    const bool parserPerRun = c.protocol != ProtocolType::Tranx2 && c.protocol != ProtocolType::Tranx25;
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
        DecoderParseState state;
        std::string transcript;
        const std::unique_ptr<IRecordParser> first = MakeParser(c.protocol, state);
        Feed(*first, c.bytes.substr(0, cut), transcript);
        Feed(parserPerRun ? *first : *MakeParser(c.protocol, state), c.bytes.substr(cut), transcript);
        EXPECT_EQ(transcript, c.transcript) << "cut after byte " << cut;
    }
}

// ---- Tranx-2 ------------------------------------------------------------------------

std::string Tranx2(const char* transponderHex, const char* timeHex)
{
    return std::string("$0102") + transponderHex + timeHex + "\r";
}

const std::string kExample2 = Tranx2("0004D2", "0001D9A2");

TEST(HexDigitValue, DigitsAndOtherBytes)
{
    const struct {
        unsigned char byte;
        int value;
    } cases[] = {
        {'0', 0},
        {'9', 9},
        {'A', 10},
        {'F', 15},
        {'a', 10},
        {'f', 15},
        {'G', 0x47},
        {'g', 0x47},
        {'z', 0x5A},
        {' ', 0x20},
        {'#', 0x23},
        {'\r', 0x0D},
        // only ASCII letters are upper-cased
        {0xFF, 0xFF},
        {0xE9, 0xE9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        EXPECT_EQ(HexDigitValue(c.byte), c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tranx2, StreamTest,
    ::testing::Values(
        // '$', 01, 02, 0004D2, 0001D9A2, CR: 1234 at 121250 ms.
        StreamCase{"Example", kTranx2, kExample2, "P1234@121.250"},
        StreamCase{"LowerCaseHex", kTranx2, "$01020004d20001d9a2\r", "P1234@121.250"},
        StreamCase{"StatusMarksBetweenRecords", kTranx2, "#" + kExample2 + "#\n#", "S P1234@121.250 S S"},
        // '#' in a digit position is the digit 0x23: 00#4D2 is 0x234D2.
        StreamCase{"StatusMarkInsideDigitsIsADigit", kTranx2, "$010200#4D20001D9A2\r", "P144594@121.250"},
        // The CR and the next record's first bytes are the missing digits (transponder
        // CR $ 0 1 0 2 = 0xF40102, time 0004D200); the rest of that record is skipped up
        // to its CR, and the record after it is whole.
        StreamCase{"ShortRecordSwallowsTheNext", kTranx2, "$0102\r" + kExample2 + kExample2,
                   "P15991042@315.904 P1234@121.250"},
        StreamCase{"BytesAfterTheLastDigitAreSkipped", kTranx2, "$01020004D20001D9A2;77,xyz$#\r", "P1234@121.250"},
        StreamCase{"LfAfterCrIsIgnored", kTranx2, Tranx2("0004D2", "0000EA60") + "\n" + kExample2 + "\n",
                   "P1234@60.000 P1234@121.250"},
        StreamCase{"LargestFields", kTranx2, Tranx2("FFFFFF", "00000000") + Tranx2("FFFFFF", "FFFFFFFF"),
                   "P16777215@0.000 P16777215@4294967.295"},
        StreamCase{"NothingBeforeTheRecordStart", kTranx2, "xyz\r\n0102" + kExample2, "P1234@121.250"},
        StreamCase{"RecordWithoutItsCrIsNotComplete", kTranx2, "$01020004D20001D9A2;;", ""}),
    CaseName);

TEST(Tranx2Parser, ARunThatStartsInStep7TakesTheRestOfTheDigitsFirst)
{
    DecoderParseState state;
    state.step = 7;
    EXPECT_EQ(Transcript(kTranx2, "04D20001D9A2\r" + kExample2, state), "P1234@121.250 P1234@121.250");
}

// ---- Tranx-2.5 ----------------------------------------------------------------------

std::string Tranx25(const std::string& transponder, const std::string& time)
{
    return "@\t1\t2\t" + transponder + "\t" + time + "\t3\t4\t5\t\r";
}

const std::string kExample25 = Tranx25("1234", "121.250");

INSTANTIATE_TEST_SUITE_P(
    Tranx25, StreamTest,
    ::testing::Values(
        StreamCase{"Example", kTranx25, "\x01" + kExample25, "P1234@121.250"},
        StreamCase{"WithoutSoh", kTranx25, kExample25, "P1234@121.250"},
        StreamCase{"LfAfterCrIsIgnored", kTranx25, Tranx25("1234", "60.000") + "\n" + kExample25 + "\n",
                   "P1234@60.000 P1234@121.250"},
        // Too few TABs: the CR and the next record are taken as fields until the eighth
        // TAB, so 99 is swallowed; an SOH in front of the next one recovers.
        StreamCase{"ShortRecordSwallowsTheNextSohRecovers", kTranx25,
                   "@\t1\t2\t1234\t121.250\t3\t\r" + Tranx25("99", "130.0") + "\x01" + Tranx25("98", "131.0"),
                   "P1234@121.250 P98@131.000"},
        StreamCase{"NoTabAfterAtSignAbandons", kTranx25, "@x\t1\t2\t77\t10.0\t3\t4\t5\t\r" + Tranx25("78", "11.0"),
                   "P78@11.000"},
        StreamCase{"SohInsideARecordAbandonsIt", kTranx25, "@\t1\t2\t55\x01" + Tranx25("66", "10.0"), "P66@10.000"},
        StreamCase{"NonDigitsInTransponderCountAsZero", kTranx25, Tranx25("12a4", "10.0"), "P1204@10.000"},
        // 99999999999 modulo 2^32.
        StreamCase{"TransponderWraps", kTranx25, Tranx25("99999999999", "1.0"), "P1215752191@1.000"},
        StreamCase{"TimeWithoutNumberIsZero", kTranx25, Tranx25("5", "") + Tranx25("5", "abc") + Tranx25("5", " 2.5x"),
                   "P5@0.000 P5@0.000 P5@2.500"},
        StreamCase{"StatusMarksBetweenNotInsideRecords", kTranx25, "#@\t#\t#\t12#4\t121.250\t#\t4\t5\t\r#",
                   "S P1204@121.250 S"},
        // Only the first 64 bytes of the time count: 63 zeros and 5, not 57.
        StreamCase{"TimeTextKeepsItsFirst64Bytes", kTranx25, Tranx25("7", std::string(63, '0') + "57"), "P7@5.000"},
        // Passed on as it is: the lap-time table refuses it.
        StreamCase{"TimeThatIsNoFiniteNumber", kTranx25, Tranx25("9", "inf"), "P9@inf"},
        StreamCase{"RecordWithoutItsCrIsNotComplete", kTranx25, Tranx25("1234", "1.0").substr(0, 20) + "\t\t\t", ""}),
    CaseName);

// ---- the step both share ------------------------------------------------------------

// One grammar's record cut short leaves a step the other reads with its own meaning.
TEST(SharedStep, EachGrammarReadsTheStepTheOtherLeft)
{
    const struct {
        const char* name;
        ProtocolType cutBy;
        const char* cut;
        int step;
        ProtocolType then;
        std::string bytes;
        const char* transcript;
    } cases[] = {
        // A Tranx-2 record cut after its eleventh digit leaves step 12, which the
        // Tranx-2.5 grammar does not have: it takes nothing until an SOH.
        {"Tranx-2 above 9", kTranx2, "$0102000004D", 12, kTranx25, "#" + kExample25 + "\x01#" + kExample25,
         "S P1234@121.250"},
        // A Tranx-2.5 record cut in its time field leaves step 5, a transponder digit's
        // position to the Tranx-2 grammar.
        {"Tranx-2.5 in its time", kTranx25, "@\t1\t2\t12\t3", 5, kTranx2, "0004D20001D9A2\r", "P1234@121.250"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderParseState state;
        std::string transcript;
        Feed(*MakeParser(c.cutBy, state), c.cut, transcript);
        EXPECT_EQ(state.step, c.step);
        Feed(*MakeParser(c.then, state), c.bytes, transcript);
        EXPECT_EQ(transcript, c.transcript);
    }
}

// ---- the table of protocols -----------------------------------------------------------

TEST(Protocols, NamesSpeedsAndParsersInSettingsOrder)
{
    const struct {
        int number;
        const char* name;
        unsigned baud;
        bool decodes;
    } cases[] = {
        {0, "Zuvadozo TSD", 19200, false},
        {1, "Zuvadozo IDEC", 115200, false},
        {2, "RMonitor", 9600, true},
        {3, "AMB Tranx-2/Compatibility", 9600, true},
        {4, "AMB Tranx-2.5/Enhanced", 9600, true},
        {5, "AMB Tranx-3/P3", 9600, true},
        // Numbers a damaged settings file may hold: no name, the common speed, no parser.
        {-1, "-1", 9600, false},
        {6, "6", 9600, false},
        {7, "7", 9600, false},
    };
    ASSERT_EQ(ProtocolCount(), 6u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const ProtocolType type = static_cast<ProtocolType>(c.number);
        EXPECT_EQ(SettingValue(type), c.number);
        EXPECT_EQ(ProtocolName(type), c.name);
        EXPECT_EQ(SerialBaud(type), c.baud);
        EXPECT_EQ(DecodesPassings(type), c.decodes);
        DecoderParseState state;
        EXPECT_EQ(MakeParser(type, state) != nullptr, c.decodes);
        EXPECT_EQ(FindProtocol(type) != nullptr, c.number >= 0 && c.number < 6);
    }
}

}  // namespace
