#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_grammar.h"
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

// A whole simulated race, status marks and a burst included, read back through
// the grammar: every passing arrives, in order, with its number and clock time.
TEST(DecoderRecords, SimulatedStreamDecodesToTheSamePassings)
{
    for (DecoderProtocol protocol : {DecoderProtocol::Tranx2, DecoderProtocol::Tranx25}) {
        SCOPED_TRACE(ProtocolName(protocol));
        ScheduleSettings settings;
        settings.transponders = 5;
        settings.firstTransponder = 77;
        settings.lapSeconds = 3.0;
        settings.spreadSeconds = 1.5;
        settings.clockResetSeconds = 10.0;
        settings.seed = 42;
        CPassingSchedule schedule(settings);

        std::string stream;
        std::vector<DecoderPassing> sent = schedule.TakeBurst(12, 500);
        for (const DecoderPassing& passing : sent)
            stream += BuildRecord(protocol, passing);
        for (int i = 0; i < 200; ++i) {
            sent.push_back(schedule.TakeNext());
            stream += BuildRecord(protocol, sent.back());
            if (i % 7 == 0)
                stream += StatusMarkRecord();
        }

        const GrammarResult decoded =
            protocol == DecoderProtocol::Tranx2 ? DecodeTranx2Stream(stream) : DecodeTranx25Stream(stream);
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
        {"--protocol", "p3"},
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
