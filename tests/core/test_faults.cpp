// Faults from outside during a run, with the real engine, its threads and real
// devices: decoder lines that vanish, network peers that reset, fall silent or flood,
// transmitter lines that vanish or stop draining, and many runs in a row. Each test
// asserts what reaches the transmitter and the window, and that nothing is lost or
// left behind.

#ifdef _WIN32
#include "platform/windows_api.h"
#include <psapi.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine_rig.h"
#include "support/decoder_records.h"

namespace {

using rig::Record;
using rig::Tranx2;

/// Stop's documented bound: 5000 ms for the reader and 5000 ms for the writer; the
/// faults here leave both threads free, so a stop takes far less.
constexpr long kStopBoundMs = 10000;

/// A Tranx-2.5 passing without the SOH in front, which would drop a cut record anyway.
std::string Tranx25WithoutSoh(unsigned transponder, const char* time)
{
    return rig::Tranx25(std::to_string(transponder), time);
}

/// The same, started with SOH as a decoder sends it.
std::string Tranx25(unsigned transponder, const char* time)
{
    return "\x01" + Tranx25WithoutSoh(transponder, time);
}

/// A passing of `transponder` at `seconds` (whole seconds) in the protocol's format.
std::string Passing(ProtocolType protocol, unsigned transponder, unsigned seconds)
{
    return rig::PassingIn(protocol, transponder, seconds);
}

std::string Repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

#ifdef _WIN32
long ResidentKiB()
{
    PROCESS_MEMORY_COUNTERS counters;
    counters.cb = sizeof(counters);
    if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters)))
        return 0;
    return static_cast<long>(counters.WorkingSetSize / 1024);
}
#else
long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}
#endif

class FaultTest : public rig::EngineRig<251, 252> {
protected:
    /// Stops the run as the window does, and checks the bound.
    void StopWithinBound()
    {
        const auto before = rig::Clock::now();
        m_engine.Stop();
        EXPECT_LT(rig::ElapsedMs(before), kStopBoundMs);
        EXPECT_FALSE(m_engine.IsRunning());
        ExpectChannelClosed();
    }
};

// ---- the decoder's line or connection goes away ----------------------------------

struct VanishCase {
    const char* name;
    ProtocolType protocol;
    std::string cut;  ///< bytes of a record the line was cut in, if any
    std::string afterReplug;  ///< what the decoder sends on the new line
    std::string expectedAfter;  ///< what then reaches the transmitter
};

void PrintTo(const VanishCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecoderLineVanishes : public FaultTest, public ::testing::WithParamInterface<VanishCase> {};

// Every record completed before the line vanished reaches the transmitter; the loss is
// reported each cycle until the window stops the run; the stop is prompt and leaves
// no descriptor open; the decoder plugged in again under the same COM number starts a
// clean run, whatever record the line was cut in.
TEST_P(DecoderLineVanishes, RecordsBeforeAreSentLossIsReportedAndTheNextRunWorks)
{
    SKIP_UNDER_WINE("ReadFile after the far end hung up returns success with 0 bytes there, so a vanished serial "
                    "decoder reads as a silent one; Windows fails the read");
    const VanishCase& c = GetParam();
    const int descriptors = rig::OpenDescriptorCount();
    ASSERT_EQ(StartSerial(c.protocol), 0);
    std::string expected;
    for (unsigned t = 1; t <= 3; ++t) {
        m_decoder->Send(Passing(c.protocol, t, 10 * t));
        expected += Record(t, "0000000");
    }
    m_decoder->Send(c.cut);
    EXPECT_EQ(m_tx.ReceiveRecords(3), expected);
    ASSERT_TRUE(rig::WaitUntil([&] { return m_decoder->Unread() == 0; }));

    m_decoder.reset();  // the device is unplugged: its line hangs up and is gone
    ASSERT_TRUE(m_messages.WaitForCount(WM_CONNECTION_LOST, 5, 10000));
    EXPECT_TRUE(m_engine.IsRunning()) << "only the window ends the run";
    StopWithinBound();
    ExpectQuietAfterStop();
    const std::string letters = Letters();
    const std::size_t lost = letters.find('L');
    EXPECT_TRUE(rig::LampLettersOf(letters.substr(0, lost), 3));
    EXPECT_EQ(letters.find_first_not_of('L', lost), std::string::npos) << letters;
    EXPECT_EQ(m_tx.Receive(), expected);
    EXPECT_EQ(rig::OpenDescriptorCount(), descriptors - 2) << "all but the unplugged line's two ends";

    m_decoder = std::make_unique<rig::Pty>();
    m_ports.Link(kDecoderPort, m_decoder->SlaveName());  // plugged in again: same COM number
    m_messages.Clear();
    ASSERT_EQ(StartSerial(c.protocol), 0);
    m_decoder->Send(c.afterReplug);
    EXPECT_EQ(m_tx.ReceiveRecords(3 + rig::CountEtx(c.expectedAfter)), expected + c.expectedAfter);
    StopWithinBound();
    EXPECT_EQ(m_tx.Receive(), expected + c.expectedAfter);
    EXPECT_TRUE(rig::LampLettersOf(Letters(), rig::CountEtx(c.expectedAfter)));
}

INSTANTIATE_TEST_SUITE_P(
    BothDecoders, DecoderLineVanishes,
    ::testing::Values(
        VanishCase{"Tranx2BetweenRecords", ProtocolType::Tranx2, "\n", Tranx2(77, 60000) + Tranx2(77, 121250),
                   Record(77, "0000000") + Record(77, "1012500")},
        // Nine bytes of a record, then the cut: the new run's first passing is its own,
        // not the cut record completed from the new run's bytes (a transponder that
        // does not exist), and the ones after it follow.
        VanishCase{"Tranx2MidRecord", ProtocolType::Tranx2, "$01020000",
                   Tranx2(900, 60000) + Tranx2(901, 61000) + Tranx2(902, 62000),
                   Record(900, "0000000") + Record(901, "0000000") + Record(902, "0000000")},
        VanishCase{"Tranx25BetweenRecords", ProtocolType::Tranx25, "\n", Tranx25(77, "60.0") + Tranx25(77, "121.25"),
                   Record(77, "0000000") + Record(77, "1012500")},
        // Cut in the time field, and the new records come without an SOH in front.
        VanishCase{"Tranx25MidRecord", ProtocolType::Tranx25, "\x01@\t1\t2\t1234\t12",
                   Tranx25WithoutSoh(900, "60.0") + Tranx25WithoutSoh(901, "61.0") + Tranx25WithoutSoh(902, "62.0"),
                   Record(900, "0000000") + Record(901, "0000000") + Record(902, "0000000")}),
    [](const ::testing::TestParamInfo<VanishCase>& info) { return std::string(info.param.name); });

class PeerResetsMidRecord : public FaultTest, public ::testing::WithParamInterface<ProtocolType> {};

// The records the peer sent before its reset were already received by this host, so
// none of them is lost, even those the reader had not yet read; the cut record yields
// nothing; the reset is then reported each cycle until the stop.
TEST_P(PeerResetsMidRecord, RecordsSentBeforeTheResetAllArrive)
{
    const ProtocolType protocol = GetParam();
    const int descriptors = rig::OpenDescriptorCount();
    ASSERT_EQ(StartTcp(protocol), 0);
    std::string burst;
    std::string expected;
    for (unsigned t = 1; t <= 10; ++t) {
        burst += Passing(protocol, t, t);
        expected += Record(t, "0000000");
    }
    m_peer.Send(burst + (protocol == ProtocolType::Tranx2 ? "$0102000" : "\x01@\t1\t2\t99\t1"));
    m_peer.Reset();

    EXPECT_EQ(m_tx.ReceiveRecords(10), expected);
    ASSERT_TRUE(m_messages.WaitForCount(WM_CONNECTION_LOST, 5, 10000));
    EXPECT_TRUE(m_engine.IsRunning());
    StopWithinBound();
    ExpectQuietAfterStop();
    const std::string letters = Letters();
    const std::size_t lost = letters.find('L');
    ASSERT_NE(lost, std::string::npos) << letters;
    EXPECT_TRUE(rig::LampLettersOf(letters.substr(0, lost), 10));
    EXPECT_EQ(letters.find_first_not_of('L', lost), std::string::npos) << letters;
    EXPECT_EQ(m_tx.Receive(), expected);
    EXPECT_EQ(rig::OpenDescriptorCount(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(BothDecoders, PeerResetsMidRecord,
                         ::testing::Values(ProtocolType::Tranx2, ProtocolType::Tranx25),
                         [](const ::testing::TestParamInfo<ProtocolType>& info) {
                             return std::string(info.param == ProtocolType::Tranx2 ? "Tranx2" : "Tranx25");
                         });

class DecoderFallsSilent : public FaultTest, public ::testing::WithParamInterface<bool> {};

// A decoder that stops sending, without closing anything, is not a lost link: the run
// goes on with no message at all, and the next passing is handled as usual.
TEST_P(DecoderFallsSilent, RunGoesOnWithoutAMessage)
{
    const bool overTcp = GetParam();
    ASSERT_EQ(overTcp ? StartTcp(ProtocolType::Tranx2) : StartSerial(ProtocolType::Tranx2), 0);
    const auto send = [&](const std::string& bytes) { overTcp ? m_peer.Send(bytes) : m_decoder->Send(bytes); };
    send(Tranx2(5, 60000) + "$0102");  // and silence in the middle of the next record
    EXPECT_EQ(m_tx.ReceiveRecords(1), Record(5, "0000000"));
    ASSERT_TRUE(m_messages.WaitForCount(WM_DATA_SENT, 1, 10000));

    rig::SleepMs(1500);  // some 75 reader cycles of silence
    EXPECT_EQ(Letters(), "CD");
    EXPECT_TRUE(m_engine.IsRunning());

    send(std::string("000005") + "0001D9A2\r");
    EXPECT_EQ(m_tx.ReceiveRecords(2), Record(5, "0000000") + Record(5, "1012500"));
    StopWithinBound();
    EXPECT_EQ(Letters(), "CDCD");
}

INSTANTIATE_TEST_SUITE_P(BothLinks, DecoderFallsSilent, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Tcp" : "Serial");
                         });

// ---- a decoder that floods ----------------------------------------------------------

/// How long each flood lasts before the stop.
constexpr int kFloodMs = 3000;
/// A stop request is seen within one reader cycle; this leaves room for a slow machine
/// and is still far below the 5000 ms after which a reader is given up.
constexpr long kPromptStopMs = 2000;

class DecoderFloods : public FaultTest, public ::testing::WithParamInterface<rig::FloodCase> {};

// A network decoder sends, as fast as loopback takes them, bytes that complete no
// passing while the window is too busy to handle anything: the run goes on, the window
// has at most one status message waiting (one more once it has handled that one), the
// stop is prompt although the bytes keep coming, and the next run decodes as usual.
TEST_P(DecoderFloods, StopIsPromptNoMessagesPileUpAndTheNextRunWorks)
{
    const rig::FloodCase& c = GetParam();
    plat::MessageRecorder busyWindow;
    ASSERT_EQ(StartTcp(c.protocol, busyWindow.Handle()), 0);
    std::atomic<bool> stopFlood{false};
    std::atomic<std::size_t> sent{0};
    std::thread flooder([&] { sent.store(m_peer.Flood(c.block, stopFlood)); });

    rig::SleepMs(kFloodMs);
    EXPECT_TRUE(m_engine.IsRunning());
    EXPECT_EQ(busyWindow.Count(WM_CROSS_RECEIVED), 0u);
    EXPECT_EQ(busyWindow.Count(WM_DATA_SENT), 0u);
    EXPECT_EQ(busyWindow.Count(WM_CONNECTION_LOST), 0u);
    EXPECT_EQ(busyWindow.Count(WM_STATUS_RECEIVED), 1u) << "both floods hold status marks";
    m_engine.MessageHandled(WM_STATUS_RECEIVED);
    EXPECT_TRUE(busyWindow.WaitForCount(WM_STATUS_RECEIVED, 2, 5000));
    rig::SleepMs(200);
    EXPECT_EQ(busyWindow.Count(WM_STATUS_RECEIVED), 2u);

    const auto before = rig::Clock::now();
    m_engine.Stop();
    const long stopMs = rig::ElapsedMs(before);
    EXPECT_LT(stopMs, kPromptStopMs);
    EXPECT_FALSE(m_engine.IsRunning());
    stopFlood.store(true);
    flooder.join();
    RecordProperty("stop_ms", static_cast<int>(stopMs));
    RecordProperty("flood_kib", static_cast<int>(sent.load() / 1024));
    EXPECT_GT(sent.load(), 256u * 1024) << "the decoder did flood";
    m_peer.Close();

    ASSERT_EQ(StartTcp(c.protocol), 0);
    m_peer.Send(Passing(c.protocol, 5, 60) + Passing(c.protocol, 5, 121));
    EXPECT_EQ(m_tx.ReceiveRecords(2), Record(5, "0000000") + Record(5, "1010000"));
    StopWithinBound();
    EXPECT_TRUE(rig::LampLettersOf(Letters(), 2));
}

INSTANTIATE_TEST_SUITE_P(
    BothDecoders, DecoderFloods,
    ::testing::Values(rig::FloodCase{"RandomBytesTranx25", ProtocolType::Tranx25, rig::RandomBytesWithoutCr(64 * 1024)},
                      rig::FloodCase{"StatusMarksTranx2", ProtocolType::Tranx2, std::string(64 * 1024, '#')},
                      rig::FloodCase{"NoiseAndStatusP3", ProtocolType::Tranx3, rig::P3FloodBlock(64 * 1024)},
                      rig::FloodCase{"LongLinesAndHeartbeatsRMonitor", ProtocolType::RMonitor,
                                     rig::RMonitorFloodBlock(64 * 1024)}),
    [](const ::testing::TestParamInfo<rig::FloodCase>& info) { return std::string(info.param.name); });

// ---- the transmitter's line fails ---------------------------------------------------

// The transmitter is unplugged mid-run for several seconds while passings go on, then
// plugged in again under the same port number, its line read at the pace of a real
// 2400-baud line: the window hears the line go and come back, the decoder's link is
// not in question, and every passing reaches the display in order, exactly once.
TEST_F(FaultTest, TransmitterUnpluggedAndPluggedInAgainLosesNoPassing)
{
    ASSERT_EQ(StartSerial(ProtocolType::Tranx25), 0);
    std::string expected;
    unsigned next = 1;
    const auto pass = [&] {
        m_decoder->Send(Tranx25(next, "1.0"));
        expected += Record(next, "0000000");
        ++next;
    };
    auto display = std::make_unique<rig::PacedReader>(m_tx);
    for (int i = 0; i < 5; ++i) {
        pass();
        rig::SleepMs(125);
    }
    ASSERT_TRUE(display->WaitForRecords(5));
    display->Stop();

    m_tx.CloseMaster();
    const auto unplugged = rig::Clock::now();
    while (rig::ElapsedMs(unplugged) < 4000) {  // eight passings a second
        pass();
        rig::SleepMs(125);
    }
    // The window hears of it and finds the line gone (its data lamp red), while the
    // passings meanwhile are still decoded and queued at once.
    ASSERT_TRUE(m_messages.WaitForCount(WM_TX_LINE_CHANGED, 1, 10000));
    EXPECT_EQ(m_engine.Transmitter().LineState(), TxLineState::Gone);
    EXPECT_GE(m_messages.Count(WM_DATA_SENT), 5u + 25u);
    m_engine.MessageHandled(WM_TX_LINE_CHANGED);

    rig::Pty replugged;
    m_ports.Relink(kTxPort, replugged.SlaveName());
    rig::PacedReader again(replugged);
    EXPECT_TRUE(again.WaitForRecords(next - 1 - 5, 30000));
    rig::SleepMs(200);
    again.Stop();
    EXPECT_EQ(m_tx.Received() + replugged.Received(), expected);
    EXPECT_EQ(m_engine.Transmitter().LineState(), TxLineState::Good);
    EXPECT_TRUE(m_messages.WaitForCount(WM_TX_LINE_CHANGED, 2, 10000));
    EXPECT_EQ(m_messages.Count(WM_CONNECTION_LOST), 0u) << "the decoder's link is fine";

    StopWithinBound();
    ExpectQuietAfterStop();
    EXPECT_EQ(Letters(false), Repeated("CD", static_cast<int>(next - 1)));
}

// A transmitter that stops draining (flow held) for longer than a write may take:
// the reader waits for the channel instead of dropping passings, and once the line
// drains again every record arrives, in order, exactly once.
TEST_F(FaultTest, TransmitterThatStopsDrainingLosesNothing)
{
    RIG_NEEDS_THE_LINES_OWN_SIDE();
    ASSERT_EQ(StartSerial(ProtocolType::Tranx2), 0);
    m_tx.HoldOutput();
    std::string expected;
    // Each write waits out its bound (3 s) holding the channel, so a few are enough.
    for (unsigned t = 1; t <= 4; ++t) {
        m_decoder->Send(Tranx2(t, t * 1000));
        expected += Record(t, "0000000");
    }
    // Every passing waits for the display, the one the line holds at the head (the lamps
    // may hear of several together: LampLettersOf), and none is on the wire.
    ASSERT_TRUE(rig::WaitUntil([&] { return m_engine.Transmitter().QueueLength() == 4; }, 30000));
    EXPECT_TRUE(m_engine.IsRunning());
    EXPECT_EQ(m_tx.Receive(), "");

    EXPECT_TRUE(m_messages.WaitForCount(WM_TX_LINE_CHANGED, 1, 10000)) << "the window hears the line is held";
    EXPECT_EQ(m_engine.Transmitter().LineState(), TxLineState::Held);
    m_engine.MessageHandled(WM_TX_LINE_CHANGED);

    m_tx.ReleaseOutput();
    EXPECT_EQ(m_tx.ReceiveRecords(4, 30000), expected);
    rig::SleepMs(100);
    EXPECT_EQ(m_tx.Receive(), expected);
    EXPECT_TRUE(m_messages.WaitForCount(WM_TX_LINE_CHANGED, 2, 10000)) << "and that it is good again";
    EXPECT_EQ(m_engine.Transmitter().LineState(), TxLineState::Good);
    StopWithinBound();
    EXPECT_TRUE(rig::LampLettersOf(Letters(false), 4));
}

// ---- many runs in a row -------------------------------------------------------------

// Start and stop, over and over, with a passing in every run, alternating a serial and
// a network decoder and both protocols: every passing arrives, and the process ends
// with the descriptors, threads and memory it had after the first runs. (Under the
// sanitizers memory is their own business: their quarantine and shadow grow, and the
// leak checker covers what this would.)
TEST_F(FaultTest, ManyRunsWithTrafficLeakNothing)
{
    const int cycles = rig::CycleCount();
    const int warmUp = cycles < 40 ? cycles / 4 : 20;
    int descriptors = 0;
    int threads = 0;
    long residentKiB = 0;
    std::string expected;
    for (int i = 0; i < cycles; ++i) {
        if (i == warmUp) {
            descriptors = rig::OpenDescriptorCount();
            threads = rig::ThreadCount();
            residentKiB = ResidentKiB();
        }
        SCOPED_TRACE("run " + std::to_string(i));
        const bool overTcp = i % 2 == 1;
        const ProtocolType protocol = i % 4 < 2 ? ProtocolType::Tranx2 : ProtocolType::Tranx25;
        ASSERT_EQ(overTcp ? StartTcp(protocol) : StartSerial(protocol), 0);
        const unsigned transponder = static_cast<unsigned>(i % 999 + 1);
        const std::string passing = Passing(protocol, transponder, 1);
        overTcp ? m_peer.Send(passing) : m_decoder->Send(passing);
        expected += Record(transponder, "0000000");
        ASSERT_EQ(m_tx.ReceiveRecords(static_cast<std::size_t>(i) + 1), expected);
        ASSERT_TRUE(m_messages.WaitForCount(WM_DATA_SENT, 1, 10000));
        StopWithinBound();
        ASSERT_EQ(Letters(), "CD");
        m_messages.Clear();
        m_peer.Close();
    }

    EXPECT_EQ(rig::OpenDescriptorCount(), descriptors);
    // A joined thread may still be leaving the system for a moment.
    EXPECT_TRUE(rig::WaitUntil([&] { return rig::ThreadCount() <= threads; }, 5000))
        << rig::ThreadCount() << " threads, " << threads << " after the first runs";
    const long grownKiB = ResidentKiB() - residentKiB;
    RecordProperty("runs", cycles);
    RecordProperty("descriptors", descriptors);
    RecordProperty("threads", threads);
    RecordProperty("resident_growth_kib", static_cast<int>(grownKiB));
    if (!rig::kAddressSanitizer && !rig::kThreadSanitizer) {
        EXPECT_LT(grownKiB, 2048) << "resident memory grew by " << grownKiB << " KiB over " << cycles - warmUp
                                  << " runs";
    }
    EXPECT_EQ(m_tx.Receive(), expected);
}

}  // namespace
