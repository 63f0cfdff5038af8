#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_grammar.h"
#include "core/decode/protocols.h"
#include "locale_rig.h"
#include "tools/decoder_sim/decoder_records.h"
#include "tools/decoder_sim/passing_schedule.h"
#include "tools/decoder_sim/sim_options.h"

namespace {

DecoderPassing Example()
{
    DecoderPassing passing;
    passing.decoderId = 1;
    passing.sequence = 2;
    passing.transponder = 1234;
    passing.timeMs = 121250;
    return passing;
}

TEST(DecoderRecords, Tranx2ExampleIsTheBytesTheBridgeReads)
{
    const std::string record = BuildTranx2Record(Example());
    EXPECT_EQ(record, std::string("$") + "01" + "02" + "0004D2" + "0001D9A2" + "0000" + "\r\n");

    const GrammarResult decoded = DecodeTranx2Stream(record);
    ASSERT_EQ(decoded.passings.size(), 1u);
    EXPECT_EQ(decoded.passings[0].transponder, 1234u);
    EXPECT_DOUBLE_EQ(decoded.passings[0].seconds, 121.25);
}

TEST(DecoderRecords, Tranx25ExampleHasEightTabsAndThreeDecimals)
{
    DecoderPassing passing = Example();
    passing.hits = 3;
    passing.strength = 4;
    passing.status = 5;
    const std::string record = BuildTranx25Record(passing);

    const std::string body = "@\t1\t2\t1234\t121.250\t3\t4\t5\t";
    ASSERT_EQ(record.size(), 1 + body.size() + 4 + 2);
    EXPECT_EQ(record.substr(0, 1 + body.size()), "\x01" + body);
    EXPECT_EQ(record.substr(1 + body.size()), Tranx25Check(body) + "\r\n");
    EXPECT_EQ(std::count(record.begin(), record.end(), '\t'), 8);
    // The check field must not hold a byte that ends or restarts a record.
    EXPECT_EQ(Tranx25Check(body).find_first_not_of("0123456789ABCDEF"), std::string::npos);

    const GrammarResult decoded = DecodeTranx25Stream(record);
    ASSERT_EQ(decoded.passings.size(), 1u);
    EXPECT_EQ(decoded.passings[0].transponder, 1234u);
    EXPECT_DOUBLE_EQ(decoded.passings[0].seconds, 121.25);
}

TEST(DecoderRecords, ExtremeFieldsKeepTheirDigits)
{
    DecoderPassing passing;
    passing.transponder = 0xFFFFFF;
    passing.timeMs = 0xFFFFFFFFu;
    EXPECT_EQ(BuildTranx2Record(passing).substr(5, 14), "FFFFFFFFFFFFFF");
    passing.transponder = 4294967295u;
    EXPECT_NE(BuildTranx25Record(passing).find("\t4294967295\t4294967.295\t"), std::string::npos);
    passing.timeMs = 5;
    EXPECT_NE(BuildTranx25Record(passing).find("\t0.005\t"), std::string::npos);
}

/// The newer protocols read back by the bridge's own parsers, whose checksum and grammar
/// the parser tables and the recorded streams of real decoders hold to.
GrammarResult DecodeWithTheBridge(ProtocolType protocol, const std::string& bytes)
{
    GrammarResult result;
    DecoderParseState state;
    const auto parser = MakeParser(protocol, state);
    for (char c : bytes) {
        const ParseResult r = parser->Take(static_cast<unsigned char>(c));
        if (r.kind == ParseResult::Kind::StatusMark)
            ++result.statusMarks;
        if (r.kind == ParseResult::Kind::Passing)
            result.passings.push_back({r.transponder, r.seconds});
    }
    return result;
}

GrammarResult Decode(DecoderProtocol protocol, const std::string& bytes)
{
    switch (protocol) {
    case DecoderProtocol::Tranx2: return DecodeTranx2Stream(bytes);
    case DecoderProtocol::Tranx25: return DecodeTranx25Stream(bytes);
    case DecoderProtocol::P3: return DecodeWithTheBridge(ProtocolType::Tranx3, bytes);
    case DecoderProtocol::RMonitor: return DecodeWithTheBridge(ProtocolType::RMonitor, bytes);
    }
    return {};
}

TEST(DecoderRecords, P3RecordIsEscapedAndSummed)
{
    DecoderPassing passing = Example();
    passing.sequence = 0x8E;  // a byte that must go escaped
    const std::string record = BuildP3Record(passing);
    EXPECT_EQ(record.front(), '\x8E');
    EXPECT_EQ(record.back(), '\x8F');
    EXPECT_EQ(record.substr(1).find('\x8E'), std::string::npos);
    EXPECT_NE(record.find("\x01\x04\x8D\xAE\x00\x00\x00"), std::string::npos) << "the passing number, escaped";
    const GrammarResult decoded = Decode(DecoderProtocol::P3, record + StatusMarkRecord(DecoderProtocol::P3));
    ASSERT_EQ(decoded.passings.size(), 1u);
    EXPECT_EQ(decoded.passings[0].transponder, 1234u);
    EXPECT_DOUBLE_EQ(decoded.passings[0].seconds, 121.25);
    EXPECT_EQ(decoded.statusMarks, 1);
}

TEST(DecoderRecords, RMonitorNamesItsCompetitorsBeforeTheirPassings)
{
    DecoderPassing passing = Example();
    passing.lapMs = 61250;
    EXPECT_EQ(BuildRMonitorRecord(passing), "$J,\"1234\",\"00:01:01.250\",\"00:02:01.250\"\r\n");
    const std::string session = SessionRecords(DecoderProtocol::RMonitor, {1234, 1235});
    EXPECT_EQ(session.rfind("$I,", 0), 0u);
    EXPECT_NE(session.find("$A,\"1234\",\"1234\",1234,"), std::string::npos);
    EXPECT_NE(session.find("$A,\"1235\",\"1235\",1235,"), std::string::npos);
    EXPECT_EQ(SessionRecords(DecoderProtocol::P3, {1234}), "");
    EXPECT_EQ(Decode(DecoderProtocol::RMonitor, BuildRMonitorRecord(passing)).passings.size(), 0u)
        << "a $J before its $A is no passing";
}

// A whole simulated race, status marks and a burst included, read back through
// the grammar: every passing arrives, in order, with its number and clock time.
TEST(DecoderRecords, SimulatedStreamDecodesToTheSamePassings)
{
    for (DecoderProtocol protocol :
         {DecoderProtocol::Tranx2, DecoderProtocol::Tranx25, DecoderProtocol::P3, DecoderProtocol::RMonitor}) {
        SCOPED_TRACE(ProtocolName(protocol));
        ScheduleSettings settings;
        settings.transponders = 5;
        settings.firstTransponder = 77;
        settings.lapSeconds = 3.0;
        settings.spreadSeconds = 1.5;
        settings.clockResetSeconds = 10.0;
        settings.seed = 42;
        CPassingSchedule schedule(settings);

        std::string stream = SessionRecords(protocol, {77, 78, 79, 80, 81});
        std::vector<DecoderPassing> sent = schedule.TakeBurst(12, 500);
        for (const DecoderPassing& passing : sent)
            stream += BuildRecord(protocol, passing);
        for (int i = 0; i < 200; ++i) {
            sent.push_back(schedule.TakeNext());
            stream += BuildRecord(protocol, sent.back());
            if (i % 7 == 0)
                stream += StatusMarkRecord(protocol);
        }

        const GrammarResult decoded = Decode(protocol, stream);
        EXPECT_EQ(decoded.statusMarks, 29);
        ASSERT_EQ(decoded.passings.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(decoded.passings[i].transponder, sent[i].transponder) << i;
            EXPECT_DOUBLE_EQ(decoded.passings[i].seconds, sent[i].timeMs * 0.001) << i;
        }
    }
}

TEST(PassingSchedule, LapsStayWithinTheSpreadAndTheClockRestarts)
{
    ScheduleSettings settings;
    settings.transponders = 3;
    settings.firstTransponder = 10;
    settings.lapSeconds = 2.0;
    settings.spreadSeconds = 0.5;
    settings.clockResetSeconds = 7.0;
    settings.seed = 3;
    CPassingSchedule schedule(settings);

    std::map<uint32_t, int64_t> lastDue;
    int64_t previousDue = 0;
    bool sawRestart = false;
    for (int i = 0; i < 300; ++i) {
        const int64_t due = schedule.NextDueMs();
        const DecoderPassing passing = schedule.TakeNext();
        ASSERT_GE(due, previousDue);
        ASSERT_GE(passing.transponder, 10u);
        ASSERT_LE(passing.transponder, 12u);
        EXPECT_EQ(passing.timeMs, static_cast<uint32_t>(due % 7000));
        sawRestart = sawRestart || passing.timeMs < due;
        if (lastDue.count(passing.transponder)) {
            const int64_t lap = due - lastDue[passing.transponder];
            EXPECT_GE(lap, 1500);
            EXPECT_LE(lap, 2500);
        }
        lastDue[passing.transponder] = due;
        previousDue = due;
    }
    EXPECT_TRUE(sawRestart);
    EXPECT_EQ(schedule.ClockRestarts(20999), 2);
}

// A loop that sees a car twice: every second passing comes again a moment later, in time
// order among the others; the regular passings keep their pace.
TEST(PassingSchedule, DoubledDetectionsComeTheGapAfterTheFirst)
{
    ScheduleSettings settings;
    settings.transponders = 2;
    settings.firstTransponder = 1;
    settings.lapSeconds = 2.0;
    settings.spreadSeconds = 0.0;
    settings.doubledEvery = 2;
    settings.doubledGapSeconds = 0.25;
    CPassingSchedule schedule(settings);
    std::vector<std::string> seen;
    for (int i = 0; i < 6; ++i) {
        const DecoderPassing p = schedule.TakeNext();
        seen.push_back(std::to_string(p.transponder) + "@" + std::to_string(p.timeMs) + "+" + std::to_string(p.lapMs));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1@1000+0", "2@2000+0", "2@2250+250", "1@3000+2000", "2@4000+1750",
                                              "2@4250+250"}));
}

TEST(PassingSchedule, RateTakesTranspondersInTurn)
{
    ScheduleSettings settings;
    settings.transponders = 3;
    settings.firstTransponder = 1;
    settings.rate = 4.0;
    CPassingSchedule schedule(settings);
    for (uint32_t k = 0; k < 9; ++k) {
        EXPECT_EQ(schedule.NextDueMs(), 250 * (k + 1));
        const DecoderPassing passing = schedule.TakeNext();
        EXPECT_EQ(passing.transponder, 1 + k % 3);
        EXPECT_EQ(passing.sequence, k + 1);
    }
}

TEST(SimOptions, ReadsAGoodCommandLineAndRefusesBadOnes)
{
    SimOptions options;
    std::string error;
    ASSERT_TRUE(ParseSimOptions({"--protocol", "tranx25", "--com=12", "--ports-dir", "/tmp/p", "--transponders", "3",
                                 "--lap", "1.5", "--spread", "0.25", "--burst", "200", "--count", "9", "--seed", "4"},
                                options, error))
        << error;
    EXPECT_EQ(options.protocol, DecoderProtocol::Tranx25);
    EXPECT_TRUE(options.useCom);
    EXPECT_EQ(options.comPort, 12);
    EXPECT_EQ(options.portsDir, "/tmp/p");
    EXPECT_DOUBLE_EQ(options.schedule.lapSeconds, 1.5);
    EXPECT_EQ(options.burst, 200);
    EXPECT_EQ(options.count, 9);

    const std::vector<std::vector<std::string>> bad = {
        {"--protocol", "p4"},
        {"--doubled", "-1"},
        {"--doubled-gap", "0"},
        {"--tcp", "5100", "--com", "3"},
        {"--com", "0"},
        {"--tcp", "70000"},
        {"--transponders", "0"},
        {"--lap", "2", "--spread", "2"},
        {"--lap", "abc"},
        {"--first", "16777215", "--transponders", "2"},
        {"--clock-reset", "0.0001"},
        {"--count"},
        {"--colour", "red"},
    };
    for (const auto& args : bad) {
        SimOptions ignored;
        EXPECT_FALSE(ParseSimOptions(args, ignored, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

// The simulator may be started from a shell with a decimal-comma locale: its records, its
// options and the grammar the tests read it back with keep the C form all the same.
TEST(DecoderSimLocale, RecordsAndOptionsKeepTheDecimalPoint)
{
    DecoderPassing passing = Example();
    passing.timeMs = 12770;
    const std::string inC = BuildTranx25Record(passing);
    ASSERT_NE(inC.find("\t12.770\t"), std::string::npos);
    for (const char* name : testlocale::kCommaLocales) {
        SCOPED_TRACE(name);
        testlocale::ScopedProcessLocale locale(name);
        if (!locale.Active())
            GTEST_SKIP() << locale.Why();
        EXPECT_EQ(BuildTranx25Record(passing), inC);
        const GrammarResult decoded = DecodeTranx25Stream(inC);
        ASSERT_EQ(decoded.passings.size(), 1u);
        EXPECT_EQ(decoded.passings[0].seconds, 12.77);

        SimOptions options;
        std::string error;
        ASSERT_TRUE(ParseSimOptions({"--lap", "10.27", "--spread", "0.5"}, options, error)) << error;
        EXPECT_EQ(options.schedule.lapSeconds, 10.27);
        EXPECT_EQ(options.schedule.spreadSeconds, 0.5);
        EXPECT_FALSE(ParseSimOptions({"--lap", "10,27"}, options, error));
    }
}

}  // namespace
