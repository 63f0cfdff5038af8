// The bridge engine end to end: its real reader and writer threads, a pseudo-terminal
// or a loopback TCP peer playing the timing decoder, a pseudo-terminal playing the
// transmitter, and a recorder in place of the window.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "engine_rig.h"
#include "support/decoder_records.h"

namespace {

using rig::P3Passing;
using rig::P3Status;
using rig::Record;
using rig::RMonitorA;
using rig::RMonitorJ;
using rig::Tranx2;
using rig::Tranx25;

class EngineTest : public rig::EngineRig<221, 222> {
protected:
    /// Waits until the reader has taken every byte the serial decoder sent, then a few
    /// cycles more.
    void WaitUntilDecoderRead()
    {
#ifdef _WIN32
        // What the line holds is out of reach there: the bytes go through socat and a
        // pty, then the reader takes one per cycle, so wait for that generously.
        rig::SleepMs(800);
#else
        EXPECT_TRUE(rig::WaitUntil([&] { return m_decoder->Unread() == 0; }));
        rig::SleepMs(100);
#endif
    }

    /// The transmitter receives exactly `records` and the window `letters` (see
    /// Letters) by the time the run, stopped once the decoder's bytes are read, ends.
    void ExpectTheRunToCarry(const std::string& records, const char* letters)
    {
        EXPECT_EQ(m_tx.ReceiveRecords(rig::CountEtx(records)), records);
        WaitUntilDecoderRead();
        m_engine.Stop();
        EXPECT_EQ(m_tx.Receive(), records);
        EXPECT_EQ(Letters(), letters);
    }
};

TEST_F(EngineTest, NameListsAreInSettingsOrder)
{
    EXPECT_EQ(m_engine.LinkTypes(), (std::vector<std::string>{"Network", "Serial"}));
    EXPECT_EQ(m_engine.Protocols(),
              (std::vector<std::string>{"Zuvadozo TSD", "Zuvadozo IDEC", "RMonitor", "AMB Tranx-2/Compatibility",
                                        "AMB Tranx-2.5/Enhanced", "AMB Tranx-3/P3"}));
    EXPECT_FALSE(m_engine.IsRunning());
}

// ---- the two published examples, over both links ----------------------------------

struct Example {
    const char* name;
    ProtocolType protocol;
    bool overTcp;
    std::string at60;  ///< transponder 1234 passing at 60.0 s
    std::string at121;  ///< transponder 1234 passing at 121.25 s
};

class ExampleTest : public EngineTest, public ::testing::WithParamInterface<Example> {
protected:
    int Start() { return GetParam().overTcp ? StartTcp(GetParam().protocol) : StartSerial(GetParam().protocol); }
    void Send(const std::string& bytes)
    {
        if (GetParam().overTcp)
            m_peer.Send(bytes);
        else
            m_decoder->Send(bytes);
    }
};

// 1234 at 60.0 s then at 121.25 s gives laps 0 and 61.25; a new run starts with an
// empty table, so 121.25 s alone is a first passing again.
TEST_P(ExampleTest, PassingsReachTheTransmitterAsExactRecords)
{
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(m_engine.IsRunning());
    Send(GetParam().at60);
    Send(GetParam().at121);
    const std::string laps = Record(1234, "0000000") + Record(1234, "1012500");
    EXPECT_EQ(m_tx.ReceiveRecords(2), laps);
    EXPECT_EQ(laps, "\x02"
                    "00012340000000\x03"
                    "\x02"
                    "00012341012500\x03");
    ASSERT_TRUE(m_messages.WaitForCount(WM_DATA_SENT, 2, 10000));
    m_engine.Stop();
    EXPECT_FALSE(m_engine.IsRunning());
    ExpectChannelClosed();
    EXPECT_EQ(Letters(), "CDCD");

    m_peer.Close();
    m_messages.Clear();
    ASSERT_EQ(Start(), 0);
    Send(GetParam().at121);
    EXPECT_EQ(m_tx.ReceiveRecords(3), laps + Record(1234, "0000000"));
    ASSERT_TRUE(m_messages.WaitForCount(WM_DATA_SENT, 1, 10000));
    m_engine.Stop();
    EXPECT_EQ(Letters(), "CD");
    EXPECT_EQ(m_tx.Receive(), laps + Record(1234, "0000000"));
}

// Two passings in one write, and nothing after them: the reader sleeps only once it has
// handed on every passing it holds, so the second goes out without a later byte to wake
// the reader for it.
TEST_P(ExampleTest, PassingsThatComeTogetherAllGoOutWithoutALaterByte)
{
    ASSERT_EQ(Start(), 0);
    Send(GetParam().at60 + GetParam().at121);
    EXPECT_EQ(m_tx.ReceiveRecords(2), Record(1234, "0000000") + Record(1234, "1012500"));
    m_engine.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    BothDecodersBothLinks, ExampleTest,
    ::testing::Values(
        Example{"Tranx2Serial", ProtocolType::Tranx2, false, Tranx2("0004D2", "0000EA60"),
                Tranx2("0004D2", "0001D9A2")},
        Example{"Tranx2Tcp", ProtocolType::Tranx2, true, Tranx2("0004D2", "0000EA60"), Tranx2("0004D2", "0001D9A2")},
        Example{"Tranx25Serial", ProtocolType::Tranx25, false, "\x01" + Tranx25("1234", "60.000"),
                "\x01" + Tranx25("1234", "121.250")},
        Example{"Tranx25Tcp", ProtocolType::Tranx25, true, "\x01" + Tranx25("1234", "60.000"),
                "\x01" + Tranx25("1234", "121.250")},
        Example{"P3Serial", ProtocolType::Tranx3, false, P3Passing(1, 1234, 60000000), P3Passing(2, 1234, 121250000)},
        Example{"P3Tcp", ProtocolType::Tranx3, true, P3Passing(1, 1234, 60000000), P3Passing(2, 1234, 121250000)},
        // A run knows only the competitors its own feed named.
        Example{"RMonitorSerial", ProtocolType::RMonitor, false,
                RMonitorA("12", "1234") + RMonitorJ("12", "00:01:00.000"),
                RMonitorA("12", "1234") + RMonitorJ("12", "00:02:01.250")},
        Example{"RMonitorTcp", ProtocolType::RMonitor, true,
                RMonitorA("12", "1234", "\n") + RMonitorJ("12", "00:01:00.000", "\n"),
                RMonitorA("12", "1234", "\n") + RMonitorJ("12", "00:02:01.250", "\n")}),
    [](const ::testing::TestParamInfo<Example>& info) { return std::string(info.param.name); });

// ---- stream cases per decoder ------------------------------------------------------

struct StreamCase {
    const char* name;
    ProtocolType protocol;
    std::string bytes;
    std::string records;  ///< everything the transmitter receives
    const char* letters;  ///< messages in order, see Letters
    bool slowly = false;  ///< one byte per write, spread over many reader cycles
};

class StreamTest : public EngineTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamTest, DecodesTheStream)
{
    const StreamCase& c = GetParam();
    ASSERT_EQ(StartSerial(c.protocol), 0);
#ifdef _WIN32
    // A window takes its messages on its own thread, a moment after they are posted;
    // bytes that arrive faster than that meet a lamp message still waiting, which
    // the engine rightly does not post twice.
    const bool slowly = c.slowly || c.bytes.size() <= 64;
#else
    const bool slowly = c.slowly;
#endif
    if (slowly)
        m_decoder->SendSlowly(c.bytes, 30);
    else
        m_decoder->Send(c.bytes);

    ExpectTheRunToCarry(c.records, c.letters);
}

const std::string kExample2 = Tranx2("0004D2", "0001D9A2");
const std::string kExample25 = Tranx25("1234", "121.250");
const std::string kFirst1234 = Record(1234, "0000000");
/// Bytes between records, so many that the record after them straddles the end of the
/// second decoder call.
const std::string kLongGap(2 * CBridgeEngine::kDecodeByteLimit - 9, 'x');

INSTANTIATE_TEST_SUITE_P(
    Tranx2, StreamTest,
    ::testing::Values(
        StreamCase{"LowerCaseHex", ProtocolType::Tranx2, "$01020004d20001d9a2\r", kFirst1234, "CD"},
        StreamCase{"StatusMarksBetweenRecords", ProtocolType::Tranx2, "#" + kExample2 + "#\n#", kFirst1234, "SCDSS"},
        // '#' in a digit position is the digit 0x23: 00#4D2 is 0x234D2.
        StreamCase{"StatusMarkInsideDigitsIsADigit", ProtocolType::Tranx2, "$010200#4D20001D9A2\r",
                   Record(144594, "0000000"), "CD"},
        // The CR and the next record's first bytes fill the missing digits
        // (transponder CR $ 0 1 0 2 = 0xF40102, sent modulo 1000000); the rest of the
        // next record is skipped up to its CR, and the record after that is whole.
        StreamCase{"ShortRecordSwallowsTheNext", ProtocolType::Tranx2, "$0102\r" + kExample2 + kExample2,
                   Record(991042, "0000000") + kFirst1234, "CDCD"},
        StreamCase{"BytesAfterTheLastDigitAreSkipped", ProtocolType::Tranx2, "$01020004D20001D9A2;77,xyz$#\r",
                   kFirst1234, "CD"},
        StreamCase{"LfAfterCrIsIgnored", ProtocolType::Tranx2, Tranx2("0004D2", "0000EA60") + "\n" + kExample2 + "\n",
                   kFirst1234 + Record(1234, "1012500"), "CDCD"},
        StreamCase{"RecordSplitOverManyCycles", ProtocolType::Tranx2, "#" + kExample2, kFirst1234, "SCD", true},
        // FFFFFF is 16777215, sent as 777215; FFFFFFFF ms is 4294967.295 s.
        StreamCase{"LargestFields", ProtocolType::Tranx2, Tranx2("FFFFFF", "00000000") + Tranx2("FFFFFF", "FFFFFFFF"),
                   Record(777215, "0000000") + Record(777215, "71582472950"), "CDCD"},
        StreamCase{"TransponderReduction", ProtocolType::Tranx2,
                   Tranx2("12D687", "00000000") + Tranx2("0F423F", "00000000"),
                   Record(234567, "0000000") + Record(999999, "0000000"), "CDCD"},
        // More bytes than one decoder call takes: the first record is cut by the
        // call's byte limit and completed by the next call.
        StreamCase{"RecordCutByTheByteLimit", ProtocolType::Tranx2,
                   kLongGap + "#" + Tranx2("0004D2", "0000EA60") + kExample2, kFirst1234 + Record(1234, "1012500"),
                   "SCDCD"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Tranx25, StreamTest,
    ::testing::Values(
        StreamCase{"WithoutSoh", ProtocolType::Tranx25, kExample25, kFirst1234, "CD"},
        StreamCase{"LfAfterCrIsIgnored", ProtocolType::Tranx25, Tranx25("1234", "60.000") + "\n" + kExample25 + "\n",
                   kFirst1234 + Record(1234, "1012500"), "CDCD"},
        // Too few TABs: the CR and the next record are taken as fields until the eighth
        // TAB, so 99 is swallowed; an SOH in front of the next one recovers.
        StreamCase{"ShortRecordSwallowsTheNextSohRecovers", ProtocolType::Tranx25,
                   "@\t1\t2\t1234\t121.250\t3\t\r" + Tranx25("99", "130.0") + "\x01" + Tranx25("98", "131.0"),
                   kFirst1234 + Record(98, "0000000"), "CDCD"},
        StreamCase{"NoTabAfterAtSignAbandons", ProtocolType::Tranx25,
                   "@x\t1\t2\t77\t10.0\t3\t4\t5\t\r" + Tranx25("78", "11.0"), Record(78, "0000000"), "CD"},
        StreamCase{"SohInsideARecordAbandonsIt", ProtocolType::Tranx25, "@\t1\t2\t55\x01" + Tranx25("66", "10.0"),
                   Record(66, "0000000"), "CD"},
        StreamCase{"NonDigitsInTransponderCountAsZero", ProtocolType::Tranx25, Tranx25("12a4", "10.0"),
                   Record(1204, "0000000"), "CD"},
        // An empty or non-numeric time is 0.0: the laps show what was stored.
        StreamCase{"TimeWithoutNumberIsZero", ProtocolType::Tranx25,
                   Tranx25("5", "") + Tranx25("5", "10.5") + Tranx25("5", "abc") + Tranx25("5", "2.25"),
                   Record(5, "0000000") + Record(5, "0105000") + Record(5, "0000000") + Record(5, "0022500"),
                   "CDCDCDCD"},
        StreamCase{"StatusMarksBetweenNotInsideRecords", ProtocolType::Tranx25, "#@\t#\t#\t12#4\t121.250\t#\t4\t5\t\r#",
                   Record(1204, "0000000"), "SCDS"},
        // 99999999999 wraps to 1215752191, sent modulo 1000000.
        StreamCase{"TransponderWrapsAndIsReduced", ProtocolType::Tranx25,
                   Tranx25("99999999999", "1.0") + Tranx25("1234567", "1.0"),
                   Record(752191, "0000000") + Record(234567, "0000000"), "CDCD"},
        // Only the first 64 bytes of the time count: 63 zeros and 5, not 57.
        StreamCase{"TimeTextKeepsItsFirst64Bytes", ProtocolType::Tranx25,
                   Tranx25("7", "1.0") + Tranx25("7", std::string(63, '0') + "57"),
                   Record(7, "0000000") + Record(7, "0040000"), "CDCD"},
        StreamCase{"RecordSplitOverManyCycles", ProtocolType::Tranx25, "\x01" + kExample25, kFirst1234, "CD", true},
        StreamCase{"RecordCutByTheByteLimit", ProtocolType::Tranx25,
                   kLongGap + "#" + Tranx25("1234", "60.000") + kExample25, kFirst1234 + Record(1234, "1012500"),
                   "SCDCD"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

const std::string kP3Example = P3Passing(1, 1234, 121250000);
const std::string kCompetitor1234 = RMonitorA("12", "1234");

INSTANTIATE_TEST_SUITE_P(
    P3, StreamTest,
    ::testing::Values(
        StreamCase{"StatusRecordsBetweenPassings", ProtocolType::Tranx3, P3Status() + kP3Example + P3Status(),
                   kFirst1234, "SCDS"},
        // 5691251 is sent as 691251, as any protocol's transponder is.
        StreamCase{"TransponderReduction", ProtocolType::Tranx3,
                   P3Passing(1, 5691251, 1000000) + P3Passing(2, 1234567, 2000000),
                   Record(691251, "0000000") + Record(234567, "0000000"), "CDCD"},
        StreamCase{"WrongRecordsAreDroppedAndDecodingGoesOn", ProtocolType::Tranx3,
                   rig::P3(rig::kP3Passing, {rig::P3U32(rig::kP3Transponder, 7), rig::P3U64(rig::kP3Rtc, 1)}, {0, true})
                       + rig::P3(rig::kP3Passing, {rig::P3U32(rig::kP3Transponder, 7), rig::P3U64(rig::kP3Rtc, 1)}, {3})
                       + kP3Example,
                   kFirst1234, "CD"},
        StreamCase{"PassingSentAgainGoesOutOnce", ProtocolType::Tranx3,
                   P3Passing(5, 1234, 60000000) + P3Passing(5, 1234, 60000000) + P3Passing(6, 1234, 121250000),
                   kFirst1234 + Record(1234, "1012500"), "CDCD"},
        StreamCase{"RecordSplitOverManyCycles", ProtocolType::Tranx3, P3Status() + kP3Example, kFirst1234, "SCD", true},
        StreamCase{"RecordCutByTheByteLimit", ProtocolType::Tranx3,
                   kLongGap + P3Status() + P3Passing(1, 1234, 60000000) + P3Passing(2, 1234, 121250000),
                   kFirst1234 + Record(1234, "1012500"), "SCDCD"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    RMonitor, StreamTest,
    ::testing::Values(StreamCase{"CompetitorsHeartbeatsAndPassings", ProtocolType::RMonitor,
                                 kCompetitor1234 + "$F,14,\"00:12:45\",\"13:34:23\",\"00:09:47\",\"Green \"\r\n"
                                     + RMonitorJ("12", "00:01:00.000") + RMonitorJ("12", "00:02:01.250"),
                                 kFirst1234 + Record(1234, "1012500"), "SCDCD"},
                      StreamCase{"PassingWithoutItsCompetitorIsDropped", ProtocolType::RMonitor,
                                 RMonitorJ("12", "00:01:00.000") + kCompetitor1234 + RMonitorJ("12", "00:02:01.250"),
                                 kFirst1234, "CD"},
                      StreamCase{"LineSplitOverManyCycles", ProtocolType::RMonitor,
                                 kCompetitor1234 + RMonitorJ("12", "00:02:01.250", "\n"), kFirst1234, "CD", true},
                      // The long line is abandoned at its LF; the lines after it are decoded across
                      // the decoder calls.
                      StreamCase{"LinesAfterALongOneCutByTheByteLimit", ProtocolType::RMonitor,
                                 kLongGap + "\n" + kCompetitor1234 + RMonitorJ("12", "00:01:00.000")
                                     + RMonitorJ("12", "00:02:01.250"),
                                 kFirst1234 + Record(1234, "1012500"), "CDCD"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// ---- runs, links and protocols -----------------------------------------------------

TEST_F(EngineTest, BurstOfPassingsArrivesInOrderNoneLost)
{
    ASSERT_EQ(StartTcp(ProtocolType::Tranx2), 0);
    std::string burst;
    std::string expected;
    for (unsigned i = 0; i < 200; ++i) {
        burst += Tranx2(i % 10 + 1, (i + 1) * 1000);
        expected += Record(i % 10 + 1, i < 10 ? "0000000" : "0100000");
    }
    m_peer.Send(burst);
    EXPECT_EQ(m_tx.ReceiveRecords(200, 60000), expected);
#ifdef _WIN32
    // The window's thread marks a lamp message handled when it comes to it, and the
    // passings of a burst are handed on faster than that: the lamps hear of them
    // together, once or more, never more often than there were passings.
    ASSERT_TRUE(m_messages.WaitForCount(WM_DATA_SENT, 1, 10000));
    m_engine.Stop();
    EXPECT_GE(m_messages.Count(WM_CROSS_RECEIVED), 1u);
    EXPECT_LE(m_messages.Count(WM_CROSS_RECEIVED), 200u);
    EXPECT_LE(m_messages.Count(WM_DATA_SENT), 200u);
#else
    ASSERT_TRUE(m_messages.WaitForCount(WM_DATA_SENT, 200, 10000));
    m_engine.Stop();
    EXPECT_EQ(m_messages.Count(WM_CROSS_RECEIVED), 200u);
#endif
    EXPECT_EQ(m_tx.Receive(), expected);
}

// A lost link is reported every cycle until the window stops the run, and nothing
// comes after Stop.
TEST_F(EngineTest, PeerClosingIsReportedEachCycleUntilStop)
{
    ASSERT_EQ(StartTcp(ProtocolType::Tranx2), 0);
    m_peer.Send(kExample2);
    ASSERT_TRUE(m_messages.WaitForCount(WM_DATA_SENT, 1, 10000));
    m_peer.Close();
    ASSERT_TRUE(m_messages.WaitForCount(WM_CONNECTION_LOST, 10, 10000));
    EXPECT_TRUE(m_engine.IsRunning());
    m_engine.Stop();
    ExpectQuietAfterStop();
    EXPECT_EQ(Letters().substr(0, 3), "CDL");
    EXPECT_EQ(m_tx.Receive(), kFirst1234);
}

TEST_F(EngineTest, SerialDecoderGoingAwayIsALostLink)
{
    SKIP_UNDER_WINE("ReadFile after the far end hung up returns success with 0 bytes there, so a vanished serial "
                    "decoder reads as a silent one; Windows fails the read");
    ASSERT_EQ(StartSerial(ProtocolType::Tranx25), 0);
    m_decoder->Send(kExample25);
    ASSERT_TRUE(m_messages.WaitForCount(WM_DATA_SENT, 1, 10000));
    m_decoder->CloseMaster();
    ASSERT_TRUE(m_messages.WaitForCount(WM_CONNECTION_LOST, 10, 10000));
    EXPECT_TRUE(m_engine.IsRunning());
    m_engine.Stop();
    ExpectQuietAfterStop();
    EXPECT_FALSE(m_engine.IsRunning());
}

// The count is the whole process's: a descriptor another thread holds for a moment (the
// sanitizers' runtime reads /proc now and then) is waited out, one left open is not.
TEST_F(EngineTest, StartWhileRunningFailsAndChangesNothing)
{
    ASSERT_EQ(StartSerial(ProtocolType::Tranx2), 0);
    m_decoder->Send(kExample2);
    EXPECT_EQ(m_tx.ReceiveRecords(1), kFirst1234);
    const int descriptors = rig::OpenDescriptorCount();
    EXPECT_EQ(m_engine.Start(m_messages.Handle(), kDecoderPort, ""), -1);
    EXPECT_TRUE(m_engine.IsRunning());
    EXPECT_TRUE(rig::WaitUntil([&] { return rig::OpenDescriptorCount() == descriptors; }, 2000))
        << rig::OpenDescriptorCount() << " descriptors, " << descriptors << " before";
    m_decoder->Send(Tranx2("000063", "00000001"));
    EXPECT_EQ(m_tx.ReceiveRecords(2), kFirst1234 + Record(99, "0000000"));
}

TEST_F(EngineTest, StopWhenIdleOnlyClosesTheChannel)
{
    ASSERT_TRUE(m_engine.OpenTransmitter(kTxPort));
    m_engine.Stop();
    ExpectChannelClosed();
    EXPECT_FALSE(m_engine.IsRunning());
    EXPECT_TRUE(m_messages.Messages().empty());
    m_engine.Stop();  // and again, with nothing open at all
    EXPECT_TRUE(m_engine.OpenTransmitter(kTxPort));
}

TEST_F(EngineTest, StopIsBoundedWhileTheTransmitterLineIsHeld)
{
    RIG_NEEDS_THE_LINES_OWN_SIDE();
    ASSERT_EQ(StartSerial(ProtocolType::Tranx2), 0);
    m_tx.HoldOutput();
    for (int i = 0; i < 5; ++i)
        m_decoder->Send(kExample2);
    ASSERT_TRUE(m_messages.WaitForCount(WM_DATA_SENT, 2, 10000));

    const auto before = rig::Clock::now();
    m_engine.Stop();
    EXPECT_LT(rig::ElapsedMs(before), 15000);
    EXPECT_FALSE(m_engine.IsRunning());
    ExpectChannelClosed();
}

TEST_F(EngineTest, StartAndStopInQuickSuccessionStayBounded)
{
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(StartSerial(ProtocolType::Tranx2), 0);
        const auto before = rig::Clock::now();
        m_engine.Stop();
        EXPECT_LT(rig::ElapsedMs(before), 4000);
    }
}

// Protocols without a decoder, and a decoding protocol without a writer thread,
// leave the decoder's bytes in the line.
struct SilentRun {
    const char* name;
    ProtocolType protocol;
    bool openChannel;
};

class SilentRunTest : public EngineTest, public ::testing::WithParamInterface<SilentRun> {};

TEST_P(SilentRunTest, NeverReadsTheSource)
{
    RIG_NEEDS_THE_LINES_OWN_SIDE();
    ASSERT_EQ(StartSerial(GetParam().protocol, GetParam().openChannel), 0);
    const std::string bytes = "#" + kExample2 + "\x01" + kExample25;
    m_decoder->Send(bytes);
    rig::SleepMs(400);  // some twenty reader cycles
    EXPECT_EQ(m_decoder->Unread(), static_cast<int>(bytes.size()));
    m_engine.Stop();
    EXPECT_TRUE(m_messages.Messages().empty());
    EXPECT_EQ(m_tx.Receive(), "");
}

INSTANTIATE_TEST_SUITE_P(Protocols, SilentRunTest,
                         ::testing::Values(SilentRun{"TSD", ProtocolType::ZuvadozoTsd, true},
                                           SilentRun{"IDEC", ProtocolType::ZuvadozoIdec, true},
                                           SilentRun{"Tranx2WithoutWriter", ProtocolType::Tranx2, false},
                                           SilentRun{"Tranx25WithoutWriter", ProtocolType::Tranx25, false},
                                           // a number a damaged settings file may hold
                                           SilentRun{"NoSuchProtocol", static_cast<ProtocolType>(7), true}),
                         [](const ::testing::TestParamInfo<SilentRun>& info) { return std::string(info.param.name); });

// ---- each run starts at the beginning of a record --------------------------------

struct NewRunCase {
    const char* name;
    ProtocolType cutProtocol;
    std::string cut;  ///< the last run ends in the middle of this record
    ProtocolType protocol;
    std::string bytes;  ///< what the decoder sends in the new run
    std::string records;  ///< what the transmitter then receives
    const char* letters;
};

void PrintTo(const NewRunCase& c, std::ostream* os)
{
    *os << c.name;
}

class NewRunTest : public EngineTest, public ::testing::WithParamInterface<NewRunCase> {};

// Whatever record the last run of either decoder was cut in, the new run's bytes are
// decoded from the beginning of a record: the fragment's tail is skipped up to the next
// record start and nothing of the cut record is sent.
TEST_P(NewRunTest, NothingOfTheCutRecordCarriesOver)
{
    const NewRunCase& c = GetParam();
    ASSERT_EQ(StartSerial(c.cutProtocol), 0);
    m_decoder->Send(c.cut);
    WaitUntilDecoderRead();
    m_engine.Stop();
    EXPECT_EQ(m_tx.Receive(), "");

    ASSERT_EQ(StartSerial(c.protocol), 0);
    m_decoder->Send(c.bytes);
    ExpectTheRunToCarry(c.records, c.letters);
}

INSTANTIATE_TEST_SUITE_P(
    BothDecoders, NewRunTest,
    ::testing::Values(
        // The rest of the cut record's digits, then a whole record of transponder 99.
        NewRunCase{"Tranx2AfterTranx2CutInItsDigits", ProtocolType::Tranx2, "$0102000", ProtocolType::Tranx2,
                   "4D20001D9A2\r" + Tranx2("000063", "00000001"), Record(99, "0000000"), "CD"},
        NewRunCase{"Tranx25AfterTranx2CutInItsDigits", ProtocolType::Tranx2, "$0102000004D2", ProtocolType::Tranx25,
                   "#" + Tranx25("55", "1.0"), Record(55, "0000000"), "SCD"},
        NewRunCase{"Tranx2AfterTranx25CutInItsTransponder", ProtocolType::Tranx25, "@\t1\t2\t12", ProtocolType::Tranx2,
                   kExample2, kFirst1234, "CD"},
        // No SOH in front of the new record: only the new run's start drops the cut one.
        NewRunCase{"Tranx25AfterTranx25CutInItsTime", ProtocolType::Tranx25, "@\t1\t2\t1234\t12", ProtocolType::Tranx25,
                   Tranx25("77", "60.0"), Record(77, "0000000"), "CD"},
        // The protocols whose parser keeps its own state get a new one for each run.
        NewRunCase{"P3AfterP3CutInARecord", ProtocolType::Tranx3, P3Passing(3, 1234, 60000000).substr(0, 20),
                   ProtocolType::Tranx3, P3Passing(3, 1234, 60000000).substr(20) + P3Passing(9, 77, 61000000),
                   Record(77, "0000000"), "CD"},
        NewRunCase{"RMonitorAfterRMonitorCutInALine", ProtocolType::RMonitor,
                   kCompetitor1234 + "$J,\"12\",\"x\",\"00:0", ProtocolType::RMonitor,
                   "1:00.000\"\n" + kCompetitor1234 + RMonitorJ("12", "00:02:01.250"), kFirst1234, "CD"}),
    [](const ::testing::TestParamInfo<NewRunCase>& info) { return std::string(info.param.name); });

#ifndef _WIN32
// A window that does not take a message of one kind for longer than the stop bound: the
// reader is stuck inside a post, so Stop gives up on it after 5000 ms.
class StuckTarget : public plat::NotifyTarget {
public:
    explicit StuckTarget(unsigned message = WM_CROSS_RECEIVED) : m_message(message) {}
    void Post(unsigned message, std::uintptr_t, std::intptr_t) override
    {
        if (message != m_message || m_stuck.exchange(true))
            return;
        rig::WaitUntil([this] { return m_released.load(); }, 30000);
        m_returned.store(true);
    }
    const unsigned m_message;
    std::atomic<bool> m_stuck{false};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_returned{false};
};

// Stop with a reader that does not come back: it gives up on the reader once its bound
// (five seconds) has passed, and soon after, and leaves the engine idle.
void ExpectStopGivesUpOnTheReader(CBridgeEngine& engine)
{
    const auto before = rig::Clock::now();
    engine.Stop();
    const long stopMs = rig::ElapsedMs(before);
    EXPECT_GE(stopMs, 4900);
    EXPECT_LT(stopMs, 12000);
    EXPECT_FALSE(engine.IsRunning());
}

#endif

// The abandoned reader cannot be killed: Stop returns within its bound, the engine
// refuses to start while that reader still holds the source, and once it has ended
// the engine runs normally again and nothing of the abandoned run is sent.
TEST_F(EngineTest, ReaderThatDoesNotEndIsAbandonedSafely)
{
#ifdef _WIN32
    GTEST_SKIP() << "posting to a window never waits on Windows, so no reader can be held inside a post";
#else
    StuckTarget stuck;
    ASSERT_EQ(StartSerial(ProtocolType::Tranx2, true, &stuck), 0);
    m_decoder->Send(kExample2);
    ASSERT_TRUE(rig::WaitUntil([&] { return stuck.m_stuck.load(); }));

    ExpectStopGivesUpOnTheReader(m_engine);
    ExpectChannelClosed();
    EXPECT_EQ(m_engine.Start(m_messages.Handle(), kDecoderPort, ""), -1);

    stuck.m_released.store(true);
    ASSERT_TRUE(rig::WaitUntil([&] { return m_engine.Start(m_messages.Handle(), kDecoderPort, "") == 0; }));
    m_engine.Stop();
    ASSERT_EQ(StartSerial(ProtocolType::Tranx2), 0);
    m_decoder->Send(kExample2);
    EXPECT_EQ(m_tx.ReceiveRecords(1), kFirst1234);
    m_engine.Stop();
    EXPECT_EQ(m_tx.Receive(), kFirst1234);
    EXPECT_TRUE(stuck.m_returned.load());
#endif
}

// Stop gives up on a reader held inside a decoder call (here by a status mark's post
// that does not come back, as a read stuck in a driver that ignores its timeouts would
// hold it) and signals it through the run's own event: the reader, once it comes back,
// ends at once, and the next run starts as usual.
TEST_F(EngineTest, ReaderHeldInsideADecoderCallEndsOnceItComesBack)
{
#ifdef _WIN32
    GTEST_SKIP() << "posting to a window never waits on Windows, so no reader can be held inside a post";
#else
    StuckTarget stuck(WM_STATUS_RECEIVED);
    ASSERT_EQ(StartSerial(ProtocolType::Tranx2, true, &stuck), 0);
    m_decoder->Send("#");
    ASSERT_TRUE(rig::WaitUntil([&] { return stuck.m_stuck.load(); }));

    ExpectStopGivesUpOnTheReader(m_engine);
    EXPECT_FALSE(m_engine.IsLinkUp());
    ExpectChannelClosed();
    EXPECT_FALSE(m_engine.ReleaseAbandonedThreads(100));

    stuck.m_released.store(true);
    EXPECT_TRUE(m_engine.ReleaseAbandonedThreads(5000)) << "the reader saw the stop when it came back";
    ASSERT_EQ(StartSerial(ProtocolType::Tranx2), 0);
    m_decoder->Send(kExample2);
    EXPECT_EQ(m_tx.ReceiveRecords(1), kFirst1234);
    m_engine.Stop();
    EXPECT_EQ(m_tx.Receive(), kFirst1234);
#endif
}

#ifndef _WIN32
// An engine destroyed while a reader it gave up on is still inside it cannot free its
// members and must not wait for ever either: the process ends within the stop bound.
TEST(EngineDeathTest, DestroyedWhileAGivenUpReaderRunsTheProcessEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rig::PortsFolder ports;
            rig::Pty tx;
            rig::Pty decoder;
            ports.Link(223, tx.SlaveName());
            ports.Link(224, decoder.SlaveName());
            auto* window = new StuckTarget(WM_STATUS_RECEIVED);  // never released, never freed
            auto* engine = new CBridgeEngine;
            engine->OpenTransmitter(223);
            engine->SetRun(kComSerial, ProtocolType::Tranx2, false);
            engine->Start(window, 224, "");
            decoder.Send("#");
            rig::WaitUntil([&] { return window->m_stuck.load(); });
            engine->Stop();
            delete engine;
            std::exit(0);  // not reached: the destructor ends the process
        },
        ::testing::ExitedWithCode(1), "");
}
#endif

// ---- failures at start and in the table -------------------------------------------

TEST_F(EngineTest, StartFailsAndOpensNothingForAnUnknownLinkType)
{
    ASSERT_TRUE(m_engine.OpenTransmitter(kTxPort));
    const int descriptors = rig::OpenDescriptorCount();
    m_engine.SetRun(2, ProtocolType::Tranx2, false);
    EXPECT_EQ(m_engine.Start(m_messages.Handle(), kDecoderPort, "127.0.0.1"), -1);
    EXPECT_FALSE(m_engine.IsRunning());
    EXPECT_EQ(rig::OpenDescriptorCount(), descriptors);
}

TEST_F(EngineTest, StartFailsWhenTheSourceCannotBeUsedAndLeavesNothingOpen)
{
    const int descriptors = rig::OpenDescriptorCount();

    m_engine.SetRun(kComSerial, ProtocolType::Tranx2, false);
    // Numbers no other test program takes: on Windows the programs that run side by side
    // share one list of COM ports, and 232 and 233 are the journal tests' own.
    constexpr int kNoSuchPort = 227;
    constexpr int kRefusingPort = 228;
    EXPECT_EQ(m_engine.Start(m_messages.Handle(), kNoSuchPort, ""), -1);
    m_ports.Link(kRefusingPort, "/dev/null");  // opens, refuses line settings
    EXPECT_EQ(m_engine.Start(m_messages.Handle(), kRefusingPort, ""), -1);

    m_engine.SetRun(kComNetwork, ProtocolType::Tranx2, false);
    int refusedPort = 0;
    {
        rig::TcpPeer gone;
        refusedPort = gone.Port();
    }
    EXPECT_EQ(m_engine.Start(m_messages.Handle(), refusedPort, "127.0.0.1"), -1);
    EXPECT_EQ(m_engine.Start(m_messages.Handle(), m_peer.Port(), "localhost"), -1);  // no lookups

    EXPECT_FALSE(m_engine.IsRunning());
    EXPECT_EQ(rig::OpenDescriptorCount(), descriptors);
    EXPECT_EQ(StartSerial(ProtocolType::Tranx2), 0);  // and the engine is still usable
}

// A passing the table cannot take (a time that is no finite number, which the table
// refuses as it refuses any SQL failure) is dropped without a message; decoding goes
// on. Both decoders hand their passings to the table through the same frame.
TEST_F(EngineTest, PassingTheTableRefusesIsDroppedSilentlyAndDecodingGoesOn)
{
    ASSERT_EQ(StartSerial(ProtocolType::Tranx25), 0);
    m_decoder->Send(Tranx25("99", "inf") + Tranx25("98", "nan"));
    WaitUntilDecoderRead();
    EXPECT_TRUE(m_messages.Messages().empty());
    m_decoder->Send(kExample25);
    EXPECT_EQ(m_tx.ReceiveRecords(1), kFirst1234);
    m_engine.Stop();
    EXPECT_EQ(Letters(), "CD");
    EXPECT_EQ(m_tx.Receive(), kFirst1234);
}

}  // namespace
