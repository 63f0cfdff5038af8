// A decoder that restarts mid-run, ridden out by the engine itself (the reconnect choice): a
// network decoder whose process ends and starts again on the same port, and a serial
// decoder whose line hangs up and comes back under the same COM number. Each asserts the
// bytes the transmitter's line receives, the messages the window gets, and that Stop ends
// the trying at once.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine_rig.h"
#include "links/tcp_rules.h"
#include "support/decoder_records.h"

namespace {

using rig::Record;
using rig::RestartingTcpDecoder;

/// A passing of `transponder` at `ms` in the protocol's format; `withSoh` puts the
/// Tranx-2.5 start byte in front, which would drop a cut record by itself. A P3 passing's
/// number is its time in tenths of a second; an RMonitor passing is of the registration
/// named after its transponder.
std::string Passing(ProtocolType protocol, unsigned transponder, unsigned ms, bool withSoh = true)
{
    if (protocol == ProtocolType::Tranx3)
        return rig::P3Passing(ms / 100, transponder, ms * 1000ull);
    if (protocol == ProtocolType::RMonitor) {
        char total[32];
        std::snprintf(total, sizeof total, "%02u:%02u:%02u.%03u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                      ms % 1000);
        return rig::RMonitorJ(std::to_string(transponder), total);
    }
    if (protocol == ProtocolType::Tranx2) {
        char fields[32];
        std::snprintf(fields, sizeof fields, "%06X%08X", transponder, ms);
        return "$0102" + std::string(fields) + "\r";
    }
    char time[32];
    std::snprintf(time, sizeof time, "%u.%03u", ms / 1000, ms % 1000);
    return (withSoh ? "\x01" : "") + rig::Tranx25(std::to_string(transponder), time);
}

class ReconnectTest : public rig::EngineRig<245, 246> {
protected:
    /// Starts a run that rides out a lost link, as the start command does with
    /// "Reconnect" set; over the network with the restarting decoder.
    int Start(ProtocolType protocol, bool overTcp)
    {
        if (!overTcp)
            return StartSerial(protocol, true, nullptr, true);
        if (!m_engine.OpenTransmitter(kTxPort))
            return -2;
        m_engine.SetRun(kComNetwork, protocol, true);
        const int result = m_engine.Start(m_messages.Handle(), m_network.Port(), "127.0.0.1");
        if (result == 0 && !m_network.Accept())
            return -3;
        return result;
    }

    /// Waits until the engine has lost the link: the run goes on and the window has
    /// been told.
    void ExpectLinkLost()
    {
        ASSERT_TRUE(rig::WaitUntil([&] { return !m_engine.IsLinkUp(); }, 10000));
        ASSERT_TRUE(m_messages.WaitForCount(WM_LINK_CHANGED, 1, 10000));
        EXPECT_TRUE(m_engine.IsRunning()) << "the run goes on";
    }

    void StopWithin(long boundMs)
    {
        const auto before = rig::Clock::now();
        m_engine.Stop();
        EXPECT_LT(rig::ElapsedMs(before), boundMs);
        EXPECT_FALSE(m_engine.IsRunning());
        EXPECT_FALSE(m_engine.IsLinkUp());
        ExpectChannelClosed();
    }

    RestartingTcpDecoder m_network;
};

TEST(RetryDelay, OneTwoFourEightThenEveryTenSeconds)
{
    std::vector<unsigned> delays;
    for (unsigned n = 0; n < 7; ++n)
        delays.push_back(CBridgeEngine::RetryDelayMs(n));
    EXPECT_EQ(delays, (std::vector<unsigned>{1000, 2000, 4000, 8000, 10000, 10000, 10000}));
}

struct RestartCase {
    const char* name;
    ProtocolType protocol;
    bool overTcp;
    std::string cut;  ///< the record the link is lost in
    std::string first;  ///< what the decoder sends first in the run (competitors)
    std::string again;  ///< what it sends again first thing after the gap, which yields nothing
};

void PrintTo(const RestartCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecoderRestart : public ReconnectTest, public ::testing::WithParamInterface<RestartCase> {
protected:
    void Send(const std::string& bytes) { GetParam().overTcp ? m_network.Send(bytes) : m_decoder->Send(bytes); }
};

// The decoder goes away in the middle of a record and comes back 1.5 s later: no loss is
// reported, the window hears that the link went down and came back (at the second try,
// 1 + 2 s after the loss), the cut record yields nothing, and each passing after the gap
// arrives once, in order, with its lap from the same transponder's passing before the gap.
// What the run learnt before the gap stays: the competitors of an RMonitor feed, and the
// passings a P3 decoder sends again once it is back.
TEST_P(DecoderRestart, PassingsAfterTheGapArriveOnceWithTheirLaps)
{
    const RestartCase& c = GetParam();
    if (!c.overTcp)
        SKIP_UNDER_WINE("ReadFile after the far end hung up returns success with 0 bytes there, so a vanished serial "
                        "decoder reads as a silent one; Windows fails the read");
    ASSERT_EQ(Start(c.protocol, c.overTcp), 0);
    EXPECT_TRUE(m_engine.IsLinkUp());

    Send(c.first + Passing(c.protocol, 1, 10000) + Passing(c.protocol, 2, 11000));
    const std::string before = Record(1, "0000000") + Record(2, "0000000");
    EXPECT_EQ(m_tx.ReceiveRecords(2), before);
    Send(c.cut);
    rig::SleepMs(200);  // some cycles: the reader has taken the cut record's bytes

    const auto lostAt = rig::Clock::now();
    if (c.overTcp) {
        m_network.Kill();
    } else {
        m_decoder.reset();  // unplugged: its line hangs up and is gone
        // And so is its name: a pseudo-terminal another test makes meanwhile may get the
        // same number, and the tries would take it from under that test.
        m_ports.Relink(kDecoderPort, "/nonexistent/vavi-unplugged");
    }
    ExpectLinkLost();
    rig::SleepMs(1500);  // the first try, at 1 s, finds nothing
    EXPECT_FALSE(m_engine.IsLinkUp());
    if (c.overTcp) {
        m_network.Restart();
        ASSERT_TRUE(m_network.Accept(10000));
    } else {
        m_decoder = std::make_unique<rig::Pty>();
        m_ports.Relink(kDecoderPort, m_decoder->SlaveName());  // the same COM number
    }
    ASSERT_TRUE(rig::WaitUntil([&] { return m_engine.IsLinkUp(); }, 10000));
    const long backAfterMs = rig::ElapsedMs(lostAt);
    EXPECT_GE(backAfterMs, 2800) << "the second try comes 1 + 2 s after the loss";
    EXPECT_LT(backAfterMs, 6000);
    ASSERT_TRUE(m_messages.WaitForCount(WM_LINK_CHANGED, 2, 10000));

    // Without a start byte in front: only the new link's fresh start drops the cut record.
    Send(c.again + Passing(c.protocol, 1, 70000, false) + Passing(c.protocol, 2, 72500, false)
         + Passing(c.protocol, 1, 130000, false));
    const std::string after = Record(1, "1000000") + Record(2, "1015000") + Record(1, "1000000");
    EXPECT_EQ(m_tx.ReceiveRecords(5), before + after);
    ASSERT_TRUE(m_messages.WaitForCount(WM_DATA_SENT, 5, 10000));

    StopWithin(2000);
    EXPECT_EQ(m_tx.Receive(), before + after);
    EXPECT_EQ(Letters(), "CDCDKKCDCDCD");
}

INSTANTIATE_TEST_SUITE_P(
    BothLinks, DecoderRestart,
    ::testing::Values(RestartCase{"Tranx2OverTcp", ProtocolType::Tranx2, true, "$0102000004", "", ""},
                      RestartCase{"Tranx25OverSerial", ProtocolType::Tranx25, false, "\x01@\t1\t2\t3\t12", "", ""},
                      RestartCase{"P3OverTcp", ProtocolType::Tranx3, true,
                                  Passing(ProtocolType::Tranx3, 1, 12000).substr(0, 25), "",
                                  Passing(ProtocolType::Tranx3, 2, 11000)},
                      RestartCase{"RMonitorOverSerial", ProtocolType::RMonitor, false,
                                  "$J,\"1\",\"00:00:00.000\",\"00:0",
                                  rig::RMonitorA("1", "1") + rig::RMonitorA("2", "2"), ""}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// Stop while the engine waits for its next try, and while a try's connect waits for a
// decoder that does not answer (its bound is 21 s): each Stop is over at once.
TEST_F(ReconnectTest, StopEndsTheTryingAtOnce)
{
    ASSERT_EQ(Start(ProtocolType::Tranx2, true), 0);
    m_network.Kill();
    ExpectLinkLost();
    rig::SleepMs(300);
    StopWithin(1000);
    EXPECT_EQ(Letters(), "K");

    m_network.Restart();
    m_messages.Clear();
    ASSERT_EQ(Start(ProtocolType::Tranx2, true), 0);
    m_network.Kill();
    ExpectLinkLost();
    m_network.RestartSilent();
    rig::SleepMs(1500);  // the first try, at 1 s, is inside its connect now
    StopWithin(1000);
    EXPECT_EQ(Letters(), "K");
    EXPECT_EQ(m_tx.Receive(), "");
}

// With the option off nothing of this happens: the loss is reported every cycle and the
// link is not tried again (one connection only).
TEST_F(ReconnectTest, WithoutTheOptionTheLossIsReportedAndNothingIsTriedAgain)
{
    ASSERT_TRUE(m_engine.OpenTransmitter(kTxPort));
    m_engine.SetRun(kComNetwork, ProtocolType::Tranx2, false);
    ASSERT_EQ(m_engine.Start(m_messages.Handle(), m_network.Port(), "127.0.0.1"), 0);
    ASSERT_TRUE(m_network.Accept());
    m_network.Kill();
    m_network.Restart();
    ASSERT_TRUE(m_messages.WaitForCount(WM_CONNECTION_LOST, 5, 10000));
    rig::SleepMs(1500);
    EXPECT_FALSE(m_network.Accept(0)) << "a connection was tried again";
    EXPECT_TRUE(m_engine.IsLinkUp()) << "the lamp stays as it always was";
    EXPECT_EQ(m_messages.Count(WM_LINK_CHANGED), 0u);
    m_engine.Stop();
}

}  // namespace
