// The "RMonitor" grammar byte by byte: lines as scoring software writes them, with LF or
// CR LF, quoted fields with commas, competitors named and forgotten, and the recorded
// sessions where they are there.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/decode/decoder_rmonitor.h"
#include "support/decoder_records.h"
#include "parser_transcript.h"

namespace {

using parsers::CaseName;
using parsers::StreamCase;
using parsers::StreamTest;
using rig::RMonitorA;
using rig::RMonitorJ;

constexpr ProtocolType kRMonitor = ProtocolType::RMonitor;

const std::string kCompetitors = RMonitorA("1", "1001") + RMonitorA("2", "1002", "\n");

TEST(RMonitorTime, HoursOfAnyWidthAndAnOptionalFraction)
{
    const struct {
        const char* text;
        bool valid;
        double seconds;
    } cases[] = {
        {"00:00:02.051", true, 2.051},
        {"01:02:03.4", true, 3723.4},
        {"123:59:59.999", true, 123 * 3600 + 59 * 60 + 59.999},
        {"0:00:07", true, 7.0},
        {"00:01:02.123456", true, 62.123456},
        {"", false, 0},
        {"00:01", false, 0},
        {"00:60:00.000", false, 0},
        {"00:00:60.000", false, 0},
        {"00:1:02.000", false, 0},
        {"00:01:02.", false, 0},
        {"00:01:02,5", false, 0},
        {" 00:01:02", false, 0},
        {"00:01:02.5x", false, 0},
        {"1234567890:00:00", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double seconds = -1.0;
        EXPECT_EQ(ParseRMonitorTime(c.text, seconds), c.valid);
        if (c.valid) {
            EXPECT_NEAR(seconds, c.seconds, 1e-9);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    RMonitor, StreamTest,
    ::testing::Values(
        StreamCase{"PassingAtItsTotalTime", kRMonitor, kCompetitors + RMonitorJ("1", "00:00:02.051"), "P1001@2.051"},
        StreamCase{"LfAndCrLf", kRMonitor,
                   kCompetitors + RMonitorJ("1", "00:01:00.000", "\n") + RMonitorJ("2", "00:01:01.500", "\r\n"),
                   "P1001@60.000 P1002@61.500"},
        // The lap field is the scoring program's; the bridge's lap comes from its table.
        StreamCase{"LapFieldIsNotRead", kRMonitor, kCompetitors + "$J,\"2\",\"rubbish\",\"00:00:09.000\"\n",
                   "P1002@9.000"},
        StreamCase{"QuotedCommasBelongToTheField", kRMonitor,
                   "$A,\"7,B\",\"7\",4321,\"Smith, Ann\",\"x,y\",\"\",1\n$J,\"7,B\",\"0:0,0\",\"00:00:05.000\"\n",
                   "P4321@5.000"},
        StreamCase{"PassingOfARegistrationWithoutItsA", kRMonitor,
                   RMonitorJ("9", "00:00:01.000") + kCompetitors + RMonitorJ("9", "00:00:02.000"),
                   "!unknown(9) !unknown(9)"},
        StreamCase{"ALaterAReplacesTheEntry", kRMonitor,
                   kCompetitors + RMonitorA("1", "5555") + RMonitorJ("1", "00:00:03.000"), "P5555@3.000"},
        StreamCase{"ATransponderThatIsNoNumberGivesNoEntry", kRMonitor,
                   kCompetitors + RMonitorA("1", "\"\"") + RMonitorA("3", "12a") + RMonitorA("4", "4294967296")
                       + RMonitorA("5", "4294967295") + RMonitorJ("1", "00:00:01.000") + RMonitorJ("3", "00:00:01.000")
                       + RMonitorJ("4", "00:00:01.000") + RMonitorJ("5", "00:00:01.000"),
                   "!unknown(1) !unknown(3) !unknown(4) P4294967295@1.000"},
        StreamCase{"IForgetsEveryEntry", kRMonitor,
                   kCompetitors + "$I,\"10:03:08\",\"27 Jan 09\"\r\n" + RMonitorJ("1", "00:00:01.000")
                       + RMonitorA("1", "1001") + RMonitorJ("1", "00:00:02.000"),
                   "!unknown(1) P1001@2.000"},
        StreamCase{"HeartbeatIsAStatusMark", kRMonitor, "$F,14,\"00:12:45\",\"13:34:23\",\"00:09:47\",\"Green \"\r\n",
                   "S"},
        StreamCase{"OtherRecordsAreIgnored", kRMonitor,
                   "$B,5,\"Friday free practice\"\n$C,1,\"Formula Vee\"\n$COMP,\"1\",\"1\",1,\"x\",\"y\",\"\",\"\"\n"
                   "$E,\"TRACKNAME\",\"Indianapolis\"\n$G,3,\"1\",14,\"01:12:47.872\"\n"
                   "$H,2,\"1\",3,\"00:02:17.872\"\n$COR,\"1\",\"1\",3,\"00:02:17.872\",\"+0.000\"\n"
                   "$L,\"1\",\"P2\",\"POP\",\"01/27/2009\",\"08:00:05.894\"\n$JX,\"1\",\"a\",\"00:00:01.000\"\n",
                   ""},
        StreamCase{"NoiseAndLinesWithoutADollarAreIgnored", kRMonitor,
                   "hello\n\n\r\n$\nJ,\"1\",\"x\",\"00:00:01.000\"\n\x01\xFF\n" + kCompetitors
                       + RMonitorJ("1", "00:00:04.000"),
                   "P1001@4.000"},
        StreamCase{"TotalTimeThatIsNoTime", kRMonitor,
                   kCompetitors + RMonitorJ("1", "00:00:1.000") + "$J,\"2\",\"00:00:00.000\"\n$J,\"2\"\n",
                   "!badtime(1) !badtime(2) !badtime(2)"},
        // A CR alone ends nothing; one in the middle of a line stays in it.
        StreamCase{"CrIsNoLineEnd", kRMonitor, kCompetitors + "$F\r$J,\"1\",\"x\",\"00:00:01.000\"\n", ""},
        StreamCase{"LongestLine", kRMonitor,
                   kCompetitors + "$J,\"1\",\"" + std::string(1024 - 24, 'x') + "\",\"00:00:01.000\"\r\n",
                   "P1001@1.000"},
        StreamCase{"LineTooLongIsAbandonedAtItsLf", kRMonitor,
                   kCompetitors + "$J,\"1\",\"" + std::string(1024 - 23, 'x') + "\",\"00:00:01.000\"\r\n"
                       + std::string(5000, 'y') + "\n" + RMonitorJ("2", "00:00:02.000"),
                   "!toolong !toolong P1002@2.000"},
        StreamCase{"LineWithoutItsLfIsNotComplete", kRMonitor, kCompetitors + "$J,\"1\",\"x\",\"00:00:01.000\"", ""}),
    CaseName);

// A link made again drops the line in hand, not the competitors the run was told of.
TEST(RMonitorParser, NewLinkDropsTheLineInHandOnly)
{
    DecoderParseState state;
    auto parser = MakeParser(kRMonitor, state);
    std::string transcript;
    parsers::Feed(*parser, kCompetitors + "$J,\"1\",\"x\",\"00:00", transcript);
    parser->NewLink();
    parsers::Feed(*parser, ":01.000\"\n" + RMonitorJ("2", "00:00:03.000"), transcript);
    EXPECT_EQ(transcript, "P1002@3.000");
}

// ---- the recorded sessions ---------------------------------------------------------

// Every $J of a scoring program's session: the ones whose competitor its $A named are
// passings, the others dropped with their registration (the long session was recorded
// from the middle, before its $A lines came round again).
TEST(RMonitorParser, RecordedSessions)
{
    const struct {
        const char* file;
        unsigned passings, unknown;
    } cases[] = {
        {"Orbits_Mock_Session.txt", 52, 0},
        {"2009_Sebring_ALMS_Session_4.txt", 328, 46},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::ifstream in(std::string(VAVI_CAPTURES_DIR) + "/rmonitor/" + c.file, std::ios::binary);
        if (!in)
            GTEST_SKIP() << "no recorded RMonitor sessions in \"" VAVI_CAPTURES_DIR "\" (the shared captures folder)";
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CRMonitorParser parser;
        unsigned passings = 0, unknown = 0, other = 0, marks = 0;
        for (char b : bytes) {
            const ParseResult r = parser.Take(static_cast<unsigned char>(b));
            passings += r.kind == ParseResult::Kind::Passing;
            marks += r.kind == ParseResult::Kind::StatusMark;
            unknown += r.note == ParseNote::UnknownRegistration;
            other += r.note != ParseNote::None && r.note != ParseNote::UnknownRegistration;
        }
        EXPECT_EQ(passings, c.passings);
        EXPECT_EQ(unknown, c.unknown);
        EXPECT_EQ(other, 0u);
        EXPECT_GT(marks, 0u);
    }
}

}  // namespace
