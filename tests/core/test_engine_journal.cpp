// The journal of real runs: the engine's reader and writer threads, a pseudo-terminal
// or a loopback TCP peer playing the decoder, a pseudo-terminal playing the display,
// and the day file read back against the bytes the display received.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "core/run/bridge_engine.h"
#include "core/journal/run_journal.h"
#include "core/run/message_detail.h"
#include "engine_rig.h"
#include "journal_rig.h"
#include "support/decoder_records.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>

#include "cable_pair.h"
#endif

namespace {

using journalrig::Fields;
using journalrig::Of;
using rig::Record;
using rig::Tranx2;

/// "12.3": a span in seconds as the journal writes it.
bool IsTenths(const std::string& text)
{
    const std::size_t point = text.find('.');
    return point != std::string::npos && point > 0 && point + 2 == text.size()
           && text.find_first_not_of("0123456789.") == std::string::npos;
}

class EngineJournalTest : public rig::EngineRig<231, 232> {
protected:
    static constexpr int kMissingPort = 233;

    EngineJournalTest()
    {
        m_ports.Link(kMissingPort, m_dir / "no-such-device");
        m_engine.SetJournal(&m_journal);
    }
    ~EngineJournalTest() override
    {
        // The journal goes before the rig's engine: no run may still write to it.
        m_engine.Stop();
        m_engine.SetJournal(nullptr);
    }

    static RunJournalOptions Options(const std::string& folder)
    {
        RunJournalOptions options = journalrig::FolderOptions(folder);
        options.version = "1.2.3.4";
        return options;
    }

    /// Starts a run with the serial decoder on `decoderPort`; the channel is closed
    /// again when the engine does not start, as the start command does.
    int StartOn(ProtocolType protocol, int decoderPort)
    {
        if (!m_engine.OpenTransmitter(kTxPort))
            return -2;
        m_engine.SetRun(kComSerial, protocol, false);
        const int result = m_engine.Start(m_messages.Handle(), decoderPort, "");
        if (result != 0)
            m_engine.CloseTransmitter();
        return result;
    }

    /// Every line of the run so far, the journal written out first.
    std::vector<std::string> Lines()
    {
        EXPECT_TRUE(m_journal.Flush());
        return journalrig::EventLines(m_journal.FilePath());
    }

    journalrig::TempDir m_dir;
    CRunJournal m_journal{Options(m_dir.Path().string())};
};

TEST_F(EngineJournalTest, EachPassingAndEachRecordSentMatchTheBytesOnTheDisplayLine)
{
    ASSERT_EQ(StartSerial(ProtocolType::Tranx2), 0);
    // 1234 at 60 s and at 121.25 s; 1000005 (sent as 000005) at 10.5 s; four status marks.
    m_decoder->Send("#" + Tranx2("0004D2", "0000EA60") + "##" + Tranx2("0F4245", "0000290A") + "#"
                    + Tranx2("0004D2", "0001D9A2"));
    const std::string received = m_tx.ReceiveRecords(3);
    ASSERT_EQ(received, Record(1234, "0000000") + Record(5, "0000000") + Record(1234, "1012500"));
    m_engine.Stop();

    const std::vector<std::string> lines = Lines();
    const auto starts = Of(lines, "run start");
    ASSERT_EQ(starts.size(), 1u);
    const std::string& what = starts[0][8];
    EXPECT_NE(what.find("transmitter COM231"), std::string::npos) << what;
    EXPECT_NE(what.find("; link Serial; protocol AMB Tranx-2/Compatibility; decoder COM232"), std::string::npos)
        << what;
    EXPECT_NE(what.find(" at 9600 baud; version 1.2.3.4"), std::string::npos) << what;
    ASSERT_EQ(Of(lines, "link made").size(), 1u);
    EXPECT_TRUE(Of(lines, "warning").empty());

    const auto passings = Of(lines, "passing");
    ASSERT_EQ(passings.size(), 3u);
    const std::vector<std::vector<std::string>> expected = {
        {"1", "1234", "60.000", "0.000", PrintableRecord(Record(1234, "0000000"))},
        {"2", "1000005", "10.506", "0.000", PrintableRecord(Record(5, "0000000"))},
        {"3", "1234", "121.250", "61.250", PrintableRecord(Record(1234, "1012500"))},
    };
    for (std::size_t i = 0; i < passings.size(); ++i)
        EXPECT_EQ(std::vector<std::string>(passings[i].begin() + 3, passings[i].begin() + 8), expected[i]) << i;

    // What the display line took, in its order, is exactly what the device received.
    std::string sentBytes;
    const auto sent = Of(lines, "record sent");
    ASSERT_EQ(sent.size(), 3u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i][3], std::to_string(i + 1));
        sentBytes += sent[i][7];
    }
    EXPECT_EQ(sentBytes, PrintableRecord(received));

    const auto marks = Of(lines, "status marks");
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0][8], "4");
    ASSERT_EQ(Fields(lines.back())[2], "run stop");
    EXPECT_EQ(Fields(lines.back())[8], "passings 3, records sent 3, still queued 0");
}

// Each protocol in turn, in the order of the settings' list: only the four that decode
// run without the warning, and the warning names the protocol of its own run and the
// two that decode nothing.
TEST_F(EngineJournalTest, AProtocolThatDecodesNothingIsToldAtStart)
{
    const struct {
        ProtocolType protocol;
        const char* name;
        bool decodes;
    } cases[] = {
        {ProtocolType::ZuvadozoTsd, "Zuvadozo TSD", false},
        {ProtocolType::ZuvadozoIdec, "Zuvadozo IDEC", false},
        {ProtocolType::RMonitor, "RMonitor", true},
        {ProtocolType::Tranx2, "AMB Tranx-2/Compatibility", true},
        {ProtocolType::Tranx25, "AMB Tranx-2.5/Enhanced", true},
        {ProtocolType::Tranx3, "AMB Tranx-3/P3", true},
        // A number a damaged settings file may hold names itself.
        {static_cast<ProtocolType>(7), "7", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(StartSerial(c.protocol), 0);
        m_engine.Stop();
        std::vector<std::string> lines = Lines();
        // This run's lines: the day file holds the runs before it too.
        const auto start = std::find_if(lines.rbegin(), lines.rend(),
                                        [](const std::string& line) { return Fields(line)[2] == "run start"; });
        ASSERT_NE(start, lines.rend());
        lines.erase(lines.begin(), std::prev(start.base()));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_NE(Fields(lines[0])[8].find("; protocol " + std::string(c.name) + "; "), std::string::npos) << lines[0];
        const auto warnings = Of(lines, "warning");
        if (c.decodes) {
            EXPECT_TRUE(warnings.empty()) << warnings[0][8];
            EXPECT_EQ(Fields(lines[1])[2], "link made");
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        // Said before the link is made, among the run's first lines.
        EXPECT_EQ(Fields(lines[1])[2], "warning");
        EXPECT_EQ(warnings[0][8], "the protocol " + std::string(c.name)
                                      + " decodes no passings: nothing will reach the display. Zuvadozo TSD and "
                                        "Zuvadozo IDEC are the protocols that decode nothing; passings come from "
                                        "RMonitor, AMB Tranx-2/Compatibility, AMB Tranx-2.5/Enhanced and AMB "
                                        "Tranx-3/P3.");
    }
}

// A doubled detection with a minimum lap: the short lap has a line of its own (its lap
// and the minimum) and no record or record number, the next lap counts from the passing
// before it, and the run's first and last lines say the minimum and the short laps.
TEST_F(EngineJournalTest, ShortLapsAreToldAndNotSent)
{
    m_engine.SetMinLapMs(1500);
    ASSERT_EQ(StartSerial(ProtocolType::Tranx2), 0);
    m_decoder->Send(Tranx2("0004D2", "0000EA60") + Tranx2("0004D2", "0000EB28") + Tranx2("0004D2", "0001D9A2"));
    const std::string expected = Record(1234, "0000000") + Record(1234, "1012500");
    EXPECT_EQ(m_tx.ReceiveRecords(2), expected);
    ASSERT_TRUE(m_messages.WaitForCount(WM_DATA_SENT, 2, 10000));
    m_engine.Stop();
    EXPECT_EQ(m_tx.Receive(), expected);
    // Only two records went out. (The passing lamp's messages may come together where the
    // window takes them a moment after they are posted.)
    EXPECT_EQ(m_messages.Count(WM_DATA_SENT), 2u);
#ifndef _WIN32
    EXPECT_EQ(Letters(false), "CDCCD") << "the loop saw the car each time";
#endif
    EXPECT_EQ(m_engine.RunShortLaps(), 1u);

    const std::vector<std::string> lines = Lines();
    EXPECT_NE(Of(lines, "run start")[0][8].find("; minimum lap 1.500 s; version"), std::string::npos);
    const auto shortLaps = Of(lines, "short lap");
    ASSERT_EQ(shortLaps.size(), 1u);
    EXPECT_EQ(
        std::vector<std::string>(shortLaps[0].begin() + 3, shortLaps[0].end()),
        (std::vector<std::string>{"", "1234", "60.200", "0.200", "", "below the minimum lap of 1.500 s: not sent"}));
    const auto passings = Of(lines, "passing");
    ASSERT_EQ(passings.size(), 2u);
    EXPECT_EQ(passings[1][3], "2");
    EXPECT_EQ(passings[1][6], "61.250");
    EXPECT_EQ(Fields(lines.back())[8], "passings 2, records sent 2, still queued 0, short laps 1");
}

// A minimum no run can use (a damaged file) is told, and every lap goes out.
TEST_F(EngineJournalTest, AMinimumLapOutOfRangeIsOff)
{
    m_engine.SetMinLapMs(-5);
    ASSERT_EQ(StartSerial(ProtocolType::Tranx2), 0);
    m_decoder->Send(Tranx2("0004D2", "0000EA60") + Tranx2("0004D2", "0000EB28"));
    EXPECT_EQ(m_tx.ReceiveRecords(2), Record(1234, "0000000") + Record(1234, "0002000"));
    m_engine.Stop();
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(Of(lines, "warning").size(), 1u);
    EXPECT_EQ(Of(lines, "warning")[0][8], "MinLapMs -5 is no minimum lap (0 to 3600000 ms): every lap is sent");
    EXPECT_EQ(Of(lines, "run start")[0][8].find("minimum lap"), std::string::npos);
    EXPECT_EQ(Fields(lines.back())[8], "passings 2, records sent 2, still queued 0");
}

// What a decoder's records say beside their passings: records dropped come to one line
// a second at most (the first at once, with what was wrong; the rest counted into the
// next, which at the latest comes before the run's end), and passing numbers that never
// came are a warning.
TEST_F(EngineJournalTest, DroppedRecordsAndMissingNumbersAreTold)
{
    using namespace rig;
    ASSERT_EQ(StartSerial(ProtocolType::Tranx3), 0);
    const std::string bad = P3(kP3Passing, {P3U32(kP3Transponder, 7), P3U64(kP3Rtc, 1)}, {0, true});
    m_decoder->Send(P3Passing(10, 1234, 60000000) + bad + bad + P3(kP3Passing, {P3U32(kP3Transponder, 7)}) + bad
                    + P3Passing(14, 1234, 121250000));
    EXPECT_EQ(m_tx.ReceiveRecords(2), Record(1234, "0000000") + Record(1234, "1012500"));
    m_engine.Stop();

    const std::vector<std::string> lines = Lines();
    const auto dropped = Of(lines, "record dropped");
    ASSERT_GE(dropped.size(), 1u);
    const std::string unescaped = P3Unescaped(kP3Passing, {P3U32(kP3Transponder, 7), P3U64(kP3Rtc, 1)}, {0, true});
    char first[160];
    std::snprintf(first, sizeof first,
                  "AMB Tranx-3/P3: a record dropped: its checksum field is 0x%04X, its bytes sum to 0x%04X",
                  static_cast<unsigned char>(unescaped[4]) | static_cast<unsigned char>(unescaped[5]) << 8,
                  (static_cast<unsigned char>(unescaped[4]) ^ 1) | static_cast<unsigned char>(unescaped[5]) << 8);
    EXPECT_EQ(dropped[0][8], first);
    // A loaded machine may take more than a second between them; the count holds anyway.
    unsigned counted = 1;
    for (std::size_t i = 1; i < dropped.size(); ++i)
        counted += dropped[i][8].find("a record dropped") != std::string::npos
                           || dropped[i][8].find("a passing dropped") != std::string::npos
                       ? 1
                       : std::stoi(dropped[i][8].substr(dropped[i][8].find(": ") + 2));
    EXPECT_EQ(counted, 4u);
    if (dropped.size() == 2) {
        EXPECT_EQ(dropped[1][8], "AMB Tranx-3/P3: 3 records dropped since the last such line: 2 wrong checksum, 1 "
                                 "no transponder or time");
    }
    const auto warnings = Of(lines, "warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0][8], "AMB Tranx-3/P3: the decoder's passings 11 to 13 never arrived");
    EXPECT_EQ(Fields(lines.back())[2], "run stop");
}

// An RMonitor passing of a competitor no $A has named is dropped with its registration.
TEST_F(EngineJournalTest, APassingWithoutItsCompetitorIsToldWithItsRegistration)
{
    ASSERT_EQ(StartSerial(ProtocolType::RMonitor), 0);
    m_decoder->Send(rig::RMonitorJ("45", "00:00:56.665") + rig::RMonitorA("45", "7729804")
                    + rig::RMonitorJ("45", "00:02:24.629"));
    EXPECT_EQ(m_tx.ReceiveRecords(1), Record(729804, "0000000"));
    m_engine.Stop();
    const auto dropped = Of(Lines(), "record dropped");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0][8], "RMonitor: a passing dropped: no $A has named the transponder of registration \"45\"");
}

TEST_F(EngineJournalTest, FailedStartsNameTheDeviceAndTheSystemsReason)
{
    // The transmitter's port leads nowhere.
    EXPECT_FALSE(m_engine.OpenTransmitter(kMissingPort));
    // The decoder's port leads nowhere.
    EXPECT_EQ(StartOn(ProtocolType::Tranx2, kMissingPort), -1);
    // Nobody listens on the decoder's TCP port any more.
    int closedPort = 0;
    {
        rig::TcpPeer gone;
        closedPort = gone.Port();
    }
    ASSERT_TRUE(m_engine.OpenTransmitter(kTxPort));
    m_engine.SetRun(kComNetwork, ProtocolType::Tranx2, false);
    EXPECT_EQ(m_engine.Start(m_messages.Handle(), closedPort, "127.0.0.1"), -1);
    // No address stored.
    EXPECT_EQ(m_engine.Start(m_messages.Handle(), 5100, "0.0.0.0"), -1);
    m_engine.CloseTransmitter();

    const auto errors = Of(Lines(), "error");
    ASSERT_EQ(errors.size(), 4u);
    const std::string port = std::to_string(closedPort);
#ifdef _WIN32
    EXPECT_EQ(errors[0][8].rfind("transmitter COM233: ", 0), 0u) << errors[0][8];
    EXPECT_EQ(errors[1][8].rfind("decoder COM233: ", 0), 0u) << errors[1][8];
    EXPECT_EQ(errors[2][8].rfind("decoder 127.0.0.1:" + port + ": ", 0), 0u) << errors[2][8];
#else
    EXPECT_EQ(errors[0][8], "transmitter COM233 (" + m_ports.Path() + "/COM233): No such file or directory");
    EXPECT_EQ(errors[1][8], "decoder COM233 (" + m_ports.Path() + "/COM233): No such file or directory");
    EXPECT_EQ(errors[2][8], "decoder 127.0.0.1:" + port + ": Connection refused");
#endif
    EXPECT_EQ(errors[3][8], "decoder 0.0.0.0:5100: address not set");
    EXPECT_TRUE(Of(Lines(), "run start").empty());
}

TEST_F(EngineJournalTest, ALostLinkIsOneLineWhileTheReaderSeesItEveryCycle)
{
    ASSERT_EQ(StartTcp(ProtocolType::Tranx2), 0);
    m_peer.Send(Tranx2("0004D2", "0000EA60"));
    m_tx.ReceiveRecords(1);
    m_peer.Close();
    ASSERT_TRUE(m_messages.WaitForCount(WM_CONNECTION_LOST, 5, 10000));
    m_engine.Stop();

    const std::vector<std::string> lines = Lines();
    const auto lost = Of(lines, "link lost");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0][8], "127.0.0.1:" + std::to_string(m_peer.Port()) + ": the decoder closed the connection");
    EXPECT_EQ(Of(lines, "link made")[0][8], "127.0.0.1:" + std::to_string(m_peer.Port()));
}

TEST_F(EngineJournalTest, AHeldDisplayLineIsToldAndSoIsItsReturn)
{
    RIG_NEEDS_THE_LINES_OWN_SIDE();
    ASSERT_EQ(StartSerial(ProtocolType::Tranx2), 0);
    m_tx.HoldOutput();
    // More than the line holds, so that a write waits out its bound.
    for (int i = 0; i < 400; ++i)
        m_decoder->Send(Tranx2("0004D2", "0000EA60"));
    // What the window hears: the line is held, and then good again.
    ASSERT_TRUE(m_messages.WaitForCount(WM_TX_LINE_CHANGED, 1, 30000));
    m_tx.ReleaseOutput();
    ASSERT_TRUE(rig::WaitUntil(
        [&] {
            m_tx.Receive();
            return m_messages.Count(WM_TX_LINE_CHANGED) >= 2;
        },
        30000));
    m_engine.Stop();
    const std::vector<std::string> lines = Lines();
    const auto held = Of(lines, "line held");
    ASSERT_GE(held.size(), 1u);
    EXPECT_EQ(held[0][8].rfind("COM231 (", 0), 0u) << held[0][8];
    // The line back names the port, how long it was away and how many records waited.
    const auto back = Of(lines, "line back");
    ASSERT_GE(back.size(), 1u);
    const std::string& said = back[0][8];
    const std::size_t after = said.find(": back after ");
    const std::size_t heldAt = said.find(" s held; ");
    const std::size_t waited = said.find(" records waited for it");
    ASSERT_TRUE(after != std::string::npos && heldAt != std::string::npos && waited != std::string::npos) << said;
    EXPECT_EQ(said.rfind("COM231", 0), 0u) << said;
    EXPECT_TRUE(IsTenths(said.substr(after + 13, heldAt - after - 13))) << said;
    EXPECT_EQ(waited + 22, said.size()) << said;
    EXPECT_GT(std::stoi(said.substr(heldAt + 9, waited - heldAt - 9)), 1)
        << "the records the decoder sent meanwhile waited";
}

// Without the reconnect choice a decoder that falls silent (between heats) is said, on the
// window's lamp and in the journal, and the run goes on; its next byte is said too. A
// protocol whose passings are not read, and a limit of 0, call nothing silent.
TEST_F(EngineJournalTest, ASilentDecoderIsSaidAndTheRunGoesOn)
{
    const struct {
        const char* name;
        ProtocolType protocol;
        unsigned limit;
        bool silent;
    } cases[] = {
        {"no limit", ProtocolType::Tranx2, 0, false},
        {"a protocol that decodes nothing", ProtocolType::ZuvadozoTsd, 1, false},
        {"a decoder quiet for longer than the limit", ProtocolType::Tranx2, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_messages.Clear();
        m_engine.SetSilenceLimit(c.limit);
        ASSERT_EQ(StartSerial(c.protocol), 0);
        m_decoder->Send("#");
        const bool said = rig::WaitUntil([&] { return m_engine.IsLinkSilent(); }, c.silent ? 10000 : 2000);
        EXPECT_EQ(said, c.silent);
        if (!c.silent) {
            m_engine.Stop();
            continue;
        }
        EXPECT_TRUE(m_messages.WaitForCount(WM_LINK_CHANGED, 1, 10000));
        EXPECT_TRUE(m_engine.IsLinkUp()) << "the link counts as up: the run goes on";
        m_decoder->Send(Tranx2("0004D2", "0000EA60"));
        EXPECT_EQ(m_tx.ReceiveRecords(1), Record(1234, "0000000"));
        ASSERT_TRUE(rig::WaitUntil([&] { return !m_engine.IsLinkSilent(); }, 10000));
        EXPECT_TRUE(m_messages.WaitForCount(WM_LINK_CHANGED, 2, 10000));
        EXPECT_EQ(m_messages.Count(WM_CONNECTION_LOST), 0u);
        m_engine.Stop();
    }
    const std::vector<std::string> lines = Lines();
    const auto silent = Of(lines, "link silent");
    const auto heard = Of(lines, "link heard");
    ASSERT_EQ(silent.size(), 1u);
    ASSERT_EQ(heard.size(), 1u);
#ifdef _WIN32
    const std::string source = "COM232 at 9600 baud";
#else
    const std::string source = "COM232 (" + m_ports.Path() + "/COM232) at 9600 baud";
#endif
    EXPECT_EQ(silent[0][8], source + ": no byte from the decoder for 1 s; the run goes on and waits for it");
    const std::string& again = heard[0][8];
    const std::string lead = source + ": bytes again after ";
    const std::string tail = " s without any";
    ASSERT_GT(again.size(), lead.size() + tail.size()) << again;
    EXPECT_EQ(again.substr(0, lead.size()), lead) << again;
    EXPECT_EQ(again.substr(again.size() - tail.size()), tail) << again;
    EXPECT_TRUE(IsTenths(again.substr(lead.size(), again.size() - lead.size() - tail.size()))) << again;
    EXPECT_TRUE(Of(lines, "link lost").empty());
}

#ifndef _WIN32
// A decoder that loses its power (its cable pulled at the far end: no close, no reset,
// nothing more) is a lost link like any other within about half a minute, by the
// connection's keepalive (after 5 s, then 10 questions 2 s apart). Without the reconnect
// choice the run ends as for any lost link, "Lost Connection!" saying what happened.
TEST_F(EngineJournalTest, ADecoderThatLosesItsPowerIsALostLinkWithinHalfAMinute)
{
    REQUIRE_CABLE_PAIR(cable);
    int port = 0;
    const int listener = cable.ListenFar(port);
    ASSERT_GE(listener, 0);
    // The silence watch out of the way: this one is the keepalive's.
    m_engine.SetSilenceLimit(0);
    ASSERT_TRUE(m_engine.OpenTransmitter(kTxPort));
    m_engine.SetRun(kComNetwork, ProtocolType::Tranx2, false);
    {
        // The connection, and the reader thread with it, on the near side of the cable.
        const test_support::CablePair::Near near(cable);
        ASSERT_TRUE(near.Entered());
        ASSERT_EQ(m_engine.Start(m_messages.Handle(), port, test_support::CablePair::kFarAddress), 0);
    }
    const int decoder = test_support::CablePair::Accept(listener, 10000);
    ASSERT_GE(decoder, 0);
    const std::string passing = "#" + Tranx2("0004D2", "0000EA60");
    ASSERT_EQ(::send(decoder, passing.data(), passing.size(), MSG_NOSIGNAL), static_cast<ssize_t>(passing.size()));
    EXPECT_EQ(m_tx.ReceiveRecords(1), Record(1234, "0000000"));

    ASSERT_TRUE(cable.PullCable());
    EXPECT_TRUE(m_messages.WaitForCount(WM_CONNECTION_LOST, 1, 40000)) << "the dead decoder was not noticed";
    const CBridgeEngine::LinkLoss loss = m_engine.LastLinkLoss();
    EXPECT_EQ(loss.source.failure.cause, LinkCause::Vanished);
    const std::string address = std::string(test_support::CablePair::kFarAddress) + ":" + std::to_string(port);
    const std::string detail = LinkLossDetail(loss);
    EXPECT_EQ(detail.rfind("decoder " + address + ": the decoder stopped answering (connection timed out) at ", 0), 0u)
        << detail;
    EXPECT_NE(detail.find(", after 1 passing. Check the decoder's power and the network cable, then press Start "
                          "again."),
              std::string::npos)
        << detail;
    m_engine.Stop();
    ::close(decoder);
    ::close(listener);
    const auto lost = Of(Lines(), "link lost");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0][8], address + ": the decoder stopped answering (Connection timed out)");
}
#endif

TEST_F(EngineJournalTest, AJournalThatCannotWriteNeverStopsTheBridge)
{
    journalrig::TempDir dir;
    std::ofstream(dir / "state") << "a file where the folder should be";
    RunJournalOptions options = Options((dir.Path() / "state" / "vavizodudod").string());
    CRunJournal off(options);
    m_engine.SetJournal(&off);
    ASSERT_EQ(StartSerial(ProtocolType::Tranx2), 0);
    for (int i = 0; i < 5; ++i)
        m_decoder->Send(Tranx2("0004D2", i % 2 ? "0000EA60" : "0001D9A2"));
    EXPECT_EQ(rig::CountEtx(m_tx.ReceiveRecords(5)), 5u);
    m_engine.Stop();
    m_engine.SetJournal(&m_journal);
    EXPECT_TRUE(off.Flush());
    EXPECT_FALSE(off.IsOn());
}

}  // namespace
