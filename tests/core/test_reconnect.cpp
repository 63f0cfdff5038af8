// A decoder that restarts mid-run, ridden out by the engine itself (the reconnect choice): a
// network decoder whose process ends and starts again on the same port, and a serial
// decoder whose line hangs up and comes back under the same COM number. Each asserts the
// bytes the transmitter's line receives, the messages the window gets, and that Stop ends
// the trying at once.

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/journal/run_journal.h"
#include "core/run/message_detail.h"
#include "engine_rig.h"
#include "journal_rig.h"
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
    ReconnectTest() { m_engine.SetJournal(&m_journal); }
    ~ReconnectTest() override
    {
        // No run may still write to the journal when it goes.
        m_engine.Stop();
        m_engine.SetJournal(nullptr);
    }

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

    /// The run's journal so far, as the day file holds it: the lines of the link's
    /// events only, as "event<TAB>detail".
    std::vector<std::string> LinkLines()
    {
        EXPECT_TRUE(m_journal.Flush());
        std::vector<std::string> found;
        for (const std::string& line : journalrig::EventLines(m_journal.FilePath())) {
            const std::vector<std::string> fields = journalrig::Fields(line);
            const std::string& event = fields[2];
            if (event.rfind("link", 0) == 0 || event == "retry" || event == "error")
                found.push_back(event + "\t" + fields[8]);
        }
        return found;
    }

    /// The decoder as the journal's link lines name it.
    std::string Source(bool overTcp) const
    {
        return overTcp ? "127.0.0.1:" + std::to_string(m_network.Port())
                       : "COM" + std::to_string(kDecoderPort) + " (" + DecoderLink() + ") at 9600 baud";
    }
    std::string DecoderLink() const
    {
#ifdef _WIN32
        return "COM" + std::to_string(kDecoderPort);
#else
        return m_ports.Path() + "/COM" + std::to_string(kDecoderPort);
#endif
    }

    RestartingTcpDecoder m_network;
    journalrig::TempDir m_dir;
    CRunJournal m_journal{Options()};

private:
    RunJournalOptions Options() const
    {
        return journalrig::FolderOptions(m_dir.Path().string());
    }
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

    // As the operator reads it: the loss, the one try that failed on a line of its own
    // (naming the decoder, the cause and what to do, not an error), and the link back
    // with how long it was away and after how many tries.
    const std::vector<std::string> lines = LinkLines();
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "link made\t" + Source(c.overTcp));
    EXPECT_EQ(lines[1].rfind("link lost\t" + Source(c.overTcp) + ": ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("; trying it again"), std::string::npos) << lines[1];
    // The system's own words for a refused connection, as a sentence goes on with them.
#ifdef _WIN32
    const std::string refused = ReasonPhrase(CTcpClient::SystemText(WSAECONNREFUSED));
#else
    const std::string refused = ReasonPhrase(CTcpClient::SystemText(ECONNREFUSED));
#endif
    EXPECT_EQ(lines[2], c.overTcp ? "retry\tdecoder 127.0.0.1:" + std::to_string(m_network.Port()) + ": " + refused
                                        + " (try 1). Check that the decoder is switched on and listens on port "
                                        + std::to_string(m_network.Port()) + "; the next try in 2 s."
                                  : "retry\tdecoder Com " + std::to_string(kDecoderPort) + " (" + DecoderLink()
                                        + " -> /nonexistent/vavi-unplugged): no such file or directory (try 1). Plug "
                                          "the decoder in; the next try "
                                          "in 2 s.");
    const std::string back = "link back\t" + Source(c.overTcp) + ": back after ";
    EXPECT_EQ(lines[3].rfind(back, 0), 0u) << lines[3];
    EXPECT_EQ(lines[3].substr(lines[3].size() - 12), " and 2 tries") << lines[3];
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

// A decoder that hangs with its connection up (here one that sends nothing more) is, after
// the run's silence limit, a lost link like a closed one: closed, tried again and back,
// the passings after it arriving with their laps.
TEST_F(ReconnectTest, ASilentDecoderIsALostLinkThatIsTriedAgain)
{
    m_engine.SetSilenceLimit(1);
    ASSERT_EQ(Start(ProtocolType::Tranx2, true), 0);
    m_network.Send("#" + Passing(ProtocolType::Tranx2, 1, 10000));
    EXPECT_EQ(m_tx.ReceiveRecords(1), Record(1, "0000000"));
    // Nothing more from it: the link is lost a second later, and the first try, a
    // second after that, finds the decoder still listening.
    ExpectLinkLost();
    ASSERT_TRUE(m_network.Accept(10000)) << "the silent link was not tried again";
    ASSERT_TRUE(rig::WaitUntil([&] { return m_engine.IsLinkUp(); }, 10000));
    m_network.Send(Passing(ProtocolType::Tranx2, 1, 70000));
    EXPECT_EQ(m_tx.ReceiveRecords(2), Record(1, "0000000") + Record(1, "1000000"));
    m_engine.Stop();

    const std::vector<std::string> lines = LinkLines();
    ASSERT_GE(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[1], "link lost\t" + Source(true) + ": no byte from the decoder for 1 s; trying it again");
    EXPECT_EQ(lines[2].rfind("link back\t" + Source(true) + ": back after 1.", 0), 0u) << lines[2];
    EXPECT_EQ(lines[2].substr(lines[2].size() - 10), " and 1 try") << lines[2];
}

#ifndef _WIN32
// A serial decoder whose kernel name another device took meanwhile (a USB adapter plugged
// in after the run's own was pulled out gets its /dev/ttyUSB name; here the name is a
// link of the test's own that the ports folder's COM link names): each try says what it
// found and opens nothing, until the operator points the COM link at the new device.
TEST_F(ReconnectTest, ASerialDecoderComesBackOnlyAsItself)
{
    const std::string kernelName = m_dir / "ttyUSB0";
    const auto point = [](const std::string& name, const std::string& target) {
        ::unlink(name.c_str());
        ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0) << name;
    };
    point(kernelName, m_decoder->SlaveName());
    m_ports.Link(kDecoderPort, kernelName);
    ASSERT_EQ(Start(ProtocolType::Tranx2, false), 0);
    m_decoder->Send(Passing(ProtocolType::Tranx2, 1, 10000));
    EXPECT_EQ(m_tx.ReceiveRecords(1), Record(1, "0000000"));

    // Another program's pty; its bytes must never reach the display.
    rig::Pty other;
    m_decoder.reset();
    point(kernelName, other.SlaveName());
    ExpectLinkLost();
    ASSERT_TRUE(rig::WaitUntil([&] { return LinkLines().size() >= 3; }, 10000));
    other.Send(Passing(ProtocolType::Tranx2, 7, 20000));
    rig::SleepMs(1500);
    EXPECT_FALSE(m_engine.IsLinkUp());
    EXPECT_EQ(other.Unread(), 20) << "the other device was read";
    const std::vector<std::string> tried = LinkLines();
    EXPECT_EQ(tried[2], "retry\tdecoder Com " + std::to_string(kDecoderPort) + " (" + DecoderLink() + " -> "
                            + other.SlaveName() + "): another device has the name " + other.SlaveName()
                            + " now (a pseudo-terminal made since the run began), not the run's own (try 1). Plug "
                              "the run's own decoder in again, or give it a /dev/serial/by-id link in the ports "
                              "folder; the next try in 2 s.");

    // The operator's choice: the COM link made anew for the new device, whose passing
    // waiting on its line is now the run's.
    m_ports.Relink(kDecoderPort, other.SlaveName());
    ASSERT_TRUE(rig::WaitUntil([&] { return m_engine.IsLinkUp(); }, 15000));
    other.Send(Passing(ProtocolType::Tranx2, 1, 70000));
    EXPECT_EQ(m_tx.ReceiveRecords(3), Record(1, "0000000") + Record(7, "0000000") + Record(1, "1000000"));
    m_engine.Stop();
    EXPECT_EQ(LinkLines().back().rfind("link back\t", 0), 0u) << LinkLines().back();
}
#endif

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
