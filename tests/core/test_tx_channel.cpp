// The lap-time text, the lap record bytes, and the transmitter channel driving a
// pseudo-terminal that plays the transmitter.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/run/tx_channel.h"
#include "device_rig.h"

namespace {

std::string FromHex(const std::string& hex)
{
    std::istringstream in(hex);
    std::string bytes;
    unsigned value = 0;
    while (in >> std::hex >> value)
        bytes += static_cast<char>(value);
    return bytes;
}

struct WorkedValue {
    double lapSeconds;
    const char* text;
    const char* recordHex;  ///< record for transponder 1234
};

// The published table of laps and the bytes a transmitter receives for them.
const WorkedValue kWorkedValues[] = {
    {0.0, "0000000", "02 30 30 30 31 32 33 34 30 30 30 30 30 30 30 03"},
    {0.0004, "0000000", "02 30 30 30 31 32 33 34 30 30 30 30 30 30 30 03"},
    {0.0006, "0000010", "02 30 30 30 31 32 33 34 30 30 30 30 30 31 30 03"},
    {59.999, "0599990", "02 30 30 30 31 32 33 34 30 35 39 39 39 39 30 03"},
    {61.25, "1012500", "02 30 30 30 31 32 33 34 31 30 31 32 35 30 30 03"},
    {75.043, "1150430", "02 30 30 30 31 32 33 34 31 31 35 30 34 33 30 03"},
    {600.5, "10005000", "02 30 30 30 31 32 33 34 31 30 30 30 35 30 30 30 03"},
    {3600.0, "60000000", "02 30 30 30 31 32 33 34 36 30 30 30 30 30 30 30 03"},
    {-1.5, "0000000", "02 30 30 30 31 32 33 34 30 30 30 30 30 30 30 03"},
};

TEST(LapRecord, WorkedValuesByteForByte)
{
    for (const WorkedValue& v : kWorkedValues) {
        SCOPED_TRACE(v.lapSeconds);
        EXPECT_EQ(FormatLapTime(v.lapSeconds), v.text);
        EXPECT_EQ(BuildLapRecord(1234, v.lapSeconds), FromHex(v.recordHex));
    }
    EXPECT_EQ(BuildLapRecord(1234, 61.25).size(), 16u);
    EXPECT_EQ(BuildLapRecord(1234, 600.5).size(), 17u);
}

struct LapText {
    double lapSeconds;
    const char* text;
};

TEST(LapRecord, FractionThatRoundsToAWholeSecondCarries)
{
    const LapText cases[] = {
        // into the minutes
        {59.9996, "1000000"},
        {119.9999, "2000000"},
        // into the seconds
        {0.9995, "0010000"},
        {3599.9996, "60000000"},
        // just below: no carry
        {0.99949, "0009990"},
        // the longest time a Tranx-2 decoder can send
        {4294967.295, "71582472950"},
    };
    for (const LapText& c : cases) {
        SCOPED_TRACE(c.lapSeconds);
        EXPECT_EQ(FormatLapTime(c.lapSeconds), c.text);
    }
}

TEST(LapRecord, ValuesNoDecoderShouldSendStillGiveDigitsOnly)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double largestWhole = 2147483647.0 * 60.0 + 59.0;
    const LapText cases[] = {
        {std::nan(""), "0000000"},
        {-0.0, "0000000"},
        {-kInf, "0000000"},
        {-DBL_MAX, "0000000"},
        {largestWhole, "2147483647590000"},
        {largestWhole + 0.9999, "2147483647599990"},  // the carry would overflow
        {largestWhole + 1.0, "2147483647599990"},
        {1e300, "2147483647599990"},
        {DBL_MAX, "2147483647599990"},
        {kInf, "2147483647599990"},
    };
    for (const LapText& c : cases) {
        SCOPED_TRACE(c.lapSeconds);
        EXPECT_EQ(FormatLapTime(c.lapSeconds), c.text);
    }
}

// A channel on a pseudo-terminal linked as COM<kTxPort> in a private ports folder.
class TxChannelTest : public ::testing::Test {
protected:
    static constexpr int kTxPort = 211;

    TxChannelTest() { m_ports.Link(kTxPort, m_line.SlaveName()); }

    rig::PortsFolder m_ports;
    rig::Pty m_line;
    CTxChannel m_channel;  // last, so it is closed before the line goes away
};

TEST_F(TxChannelTest, SendsQueuedRecordsInOrder)
{
    ASSERT_TRUE(m_channel.Open(kTxPort));
    EXPECT_TRUE(m_channel.IsBusy());
    EXPECT_FALSE(m_channel.Open(kTxPort));  // one writer per line
    const std::string records = BuildLapRecord(1, 0.0) + BuildLapRecord(22, 61.25) + BuildLapRecord(333, 600.5);
    EXPECT_TRUE(m_channel.Enqueue(BuildLapRecord(1, 0.0)));
    EXPECT_TRUE(m_channel.Enqueue(BuildLapRecord(22, 61.25)));
    EXPECT_TRUE(m_channel.Enqueue(BuildLapRecord(333, 600.5)));

    EXPECT_EQ(m_line.ReceiveRecords(3), records);
    rig::SleepMs(100);
    EXPECT_EQ(m_line.Receive(), records);  // each record once, nothing else
    m_channel.Close();
    EXPECT_FALSE(m_channel.IsBusy());
}

TEST_F(TxChannelTest, OpenDiscardsRecordsQueuedBeforeIt)
{
    m_channel.Enqueue(BuildLapRecord(9, 1.0));
    ASSERT_TRUE(m_channel.Open(kTxPort));
    EXPECT_TRUE(m_channel.Enqueue(BuildLapRecord(10, 2.0)));
    EXPECT_EQ(m_line.ReceiveRecords(1), BuildLapRecord(10, 2.0));
    rig::SleepMs(100);
    EXPECT_EQ(m_line.Receive(), BuildLapRecord(10, 2.0));
}

TEST_F(TxChannelTest, CloseOnAClosedChannelOnlyEmptiesTheQueue)
{
    m_channel.Enqueue(BuildLapRecord(9, 1.0));
    m_channel.Enqueue(BuildLapRecord(9, 2.0));
    m_channel.Close();
    EXPECT_EQ(m_channel.QueueLength(), 0u);
    EXPECT_FALSE(m_channel.IsBusy());
    m_channel.Close();
    EXPECT_FALSE(m_channel.IsBusy());

    // Open after Close works again and the closed channel sent nothing.
    ASSERT_TRUE(m_channel.Open(kTxPort));
    rig::SleepMs(100);
    EXPECT_EQ(m_line.Receive(), "");
}

TEST_F(TxChannelTest, OpenFailsOnAMissingPortOrOneRefusingLineSettings)
{
    const int descriptors = rig::OpenDescriptorCount();
    EXPECT_FALSE(m_channel.Open(kTxPort + 1));  // no such port
    EXPECT_FALSE(m_channel.IsBusy());

    // Opens, but is no serial line: the line settings are refused and it is closed.
    m_ports.Link(kTxPort + 2, "/dev/null");
    EXPECT_FALSE(m_channel.Open(kTxPort + 2));
    EXPECT_FALSE(m_channel.IsBusy());
    EXPECT_EQ(rig::OpenDescriptorCount(), descriptors);

    ASSERT_TRUE(m_channel.Open(kTxPort));
}

// A held line makes the writer's write time out while it holds the lock; the record
// stays at the head and waiting Enqueues keep trying instead of dropping.
TEST_F(TxChannelTest, HeldLineKeepsRecordsAndEnqueueNeverDrops)
{
    RIG_NEEDS_THE_LINES_OWN_SIDE();
    ASSERT_TRUE(m_channel.Open(kTxPort));
    m_line.HoldOutput();
    ASSERT_TRUE(m_channel.Enqueue(BuildLapRecord(1, 1.0)));
    rig::SleepMs(200);  // the writer is now inside its write

    const auto before = rig::Clock::now();
    for (unsigned t = 2; t <= 4; ++t)
        ASSERT_TRUE(m_channel.Enqueue(BuildLapRecord(t, t)));
    // The lock was held longer than one 500 ms wait, and no record was lost.
    EXPECT_GT(rig::ElapsedMs(before), 500);
    EXPECT_EQ(m_channel.QueueLength(), 4u);
    EXPECT_EQ(m_line.Receive(), "");

    m_line.ReleaseOutput();
    const std::string all =
        BuildLapRecord(1, 1.0) + BuildLapRecord(2, 2.0) + BuildLapRecord(3, 3.0) + BuildLapRecord(4, 4.0);
    EXPECT_EQ(m_line.ReceiveRecords(4), all);
    rig::SleepMs(100);
    EXPECT_EQ(m_line.Receive(), all);
}

TEST_F(TxChannelTest, CloseIsBoundedWhileTheLineDoesNotDrain)
{
    RIG_NEEDS_THE_LINES_OWN_SIDE();
    ASSERT_TRUE(m_channel.Open(kTxPort));
    m_line.HoldOutput();
    for (unsigned t = 1; t <= 5; ++t)
        m_channel.Enqueue(BuildLapRecord(t, t));
    rig::SleepMs(200);

    const auto before = rig::Clock::now();
    m_channel.Close();
    EXPECT_LT(rig::ElapsedMs(before), 12000);
    EXPECT_FALSE(m_channel.IsBusy());
    EXPECT_EQ(m_channel.QueueLength(), 0u);
}

// An end that gives the display its waiting records: what the line takes within the
// bound arrives whole and in order; a line that takes nothing costs the bound and no more.
TEST_F(TxChannelTest, WaitUntilSentGivesQueuedRecordsTheirBoundedChance)
{
    RIG_NEEDS_THE_LINES_OWN_SIDE();
    ASSERT_TRUE(m_channel.Open(kTxPort));
    m_line.HoldOutput();
    std::string all;
    for (unsigned t = 1; t <= 5; ++t) {
        ASSERT_TRUE(m_channel.Enqueue(BuildLapRecord(t, t)));
        all += BuildLapRecord(t, t);
    }
    rig::SleepMs(200);

    auto before = rig::Clock::now();
    EXPECT_FALSE(m_channel.WaitUntilSent(300));
    EXPECT_GE(rig::ElapsedMs(before), 300);
    EXPECT_LT(rig::ElapsedMs(before), 3000);
    EXPECT_GE(m_channel.QueueLength(), 4u);

    std::thread release([this] {
        rig::SleepMs(300);
        m_line.ReleaseOutput();
    });
    EXPECT_TRUE(m_channel.WaitUntilSent(10000));
    release.join();
    EXPECT_EQ(m_line.ReceiveRecords(5), all);
    m_channel.Close();
    EXPECT_EQ(m_line.Receive(), all);
}

// The transmitter goes away: every write fails, the writer keeps the record and
// lives on, and Close still ends it promptly.
TEST_F(TxChannelTest, FailingWritesKeepTheRecordAndTheWriterAlive)
{
    ASSERT_TRUE(m_channel.Open(kTxPort));
    m_line.CloseMaster();
    ASSERT_TRUE(m_channel.Enqueue(BuildLapRecord(1, 1.0)));
    rig::SleepMs(300);  // many failed cycles
    EXPECT_EQ(m_channel.QueueLength(), 1u);
    EXPECT_TRUE(m_channel.Enqueue(BuildLapRecord(2, 2.0)));
    EXPECT_EQ(m_channel.QueueLength(), 2u);
    EXPECT_TRUE(m_channel.IsBusy());
    EXPECT_EQ(m_channel.LineState(), TxLineState::Gone);

    const auto before = rig::Clock::now();
    m_channel.Close();
    EXPECT_LT(rig::ElapsedMs(before), 5000);
    EXPECT_FALSE(m_channel.IsBusy());
}

// Laps of ten minutes and more give 17-byte records, a length the line's room (freed
// in chunks of a few hundred bytes) seldom holds a whole number of.
std::string LongRecord(std::size_t n)
{
    return BuildLapRecord(static_cast<unsigned>(n), 600.0 + static_cast<double>(n));
}

std::string Joined(const std::vector<std::string>& records, std::size_t from = 0)
{
    std::string bytes;
    for (std::size_t i = from; i < records.size(); ++i)
        bytes += records[i];
    return bytes;
}

/// What the device received, without the filler the test put on the line itself.
std::string WithoutFiller(std::string bytes)
{
    bytes.erase(std::remove(bytes.begin(), bytes.end(), 'F'), bytes.end());
    return bytes;
}

class TxStallTest : public TxChannelTest {
protected:
    void SetUp() override { RIG_NEEDS_THE_LINES_OWN_SIDE(); }

    /// Brings the writer into a write that the line cut short, as a display that
    /// stops reading leaves it: the line is filled, a little room is made, the writer
    /// fills that with records, and the line is held and read out. True when what the
    /// device got then ends inside a record; the room can hold a whole number of
    /// records, so up to five rounds are tried.
    bool StallMidRecord()
    {
        for (int round = 0; round < 5; ++round) {
            m_line.FillLine('F', LongRecord(1).size());
            for (int i = 0; i < 40; ++i) {
                m_records.push_back(LongRecord(m_records.size() + 1));
                EXPECT_TRUE(m_channel.Enqueue(m_records.back()));
            }
            ReceiveAtLeast(600);
            rig::SleepMs(1500);  // the writer fills the room, a record per cycle
            m_line.HoldOutput();
            const std::string sent = WithoutFiller(m_line.Receive());
            if (!sent.empty() && sent.back() != '\x03')
                return true;
            m_line.ReleaseOutput();
            EXPECT_TRUE(rig::WaitUntil([&] { return m_channel.QueueLength() == 0; }));
        }
        return false;
    }

    /// Reads `count` bytes off the line, however the kernel hands them out.
    void ReceiveAtLeast(std::size_t count)
    {
        std::size_t got = 0;
        rig::WaitUntil([&] {
            got += m_line.ReceiveSome(count - got);
            return got >= count;
        });
    }

    std::vector<std::string> m_records;
};

// A display that stops reading for longer than a write may wait (3 s), while a record
// is half on the line: the write hands back what the line took, the lamp's state says
// the line is held, and the record goes on from its first byte not taken. Read at the
// line's real pace afterwards, every record arrives whole, in order, exactly once.
TEST_F(TxStallTest, StallLongerThanTheWriteBoundNeitherRepeatsNorCutsARecord)
{
    ASSERT_TRUE(m_channel.Open(kTxPort));
    ASSERT_TRUE(StallMidRecord()) << "the writer never met a line that took part of a record";
    EXPECT_TRUE(rig::WaitUntil([&] { return m_channel.LineState() == TxLineState::Held; }, 10000));
    rig::SleepMs(500);

    m_line.ReleaseOutput();
    rig::PacedReader display(m_line);
    EXPECT_TRUE(display.WaitForRecords(m_records.size(), 30000));
    rig::SleepMs(300);
    display.Stop();
    EXPECT_EQ(WithoutFiller(m_line.Receive()), Joined(m_records));
    EXPECT_EQ(m_channel.LineState(), TxLineState::Good);
}

// The transmitter is unplugged while a record is half on its line, and plugged in
// again under the same port number: the line reads as gone meanwhile; the record the
// unplug interrupted goes to the new line whole, from its STX (what the old device
// took of it may never have left it), followed by the rest, in order, exactly once.
TEST_F(TxStallTest, UnplugMidRecordSendsThatRecordWholeOnceTheDeviceIsBack)
{
    ASSERT_TRUE(m_channel.Open(kTxPort));
    ASSERT_TRUE(StallMidRecord()) << "the writer never met a line that took part of a record";
    const std::string before = WithoutFiller(m_line.Received());
    const std::size_t whole = rig::CountEtx(before);

    m_line.CloseMaster();
    EXPECT_TRUE(rig::WaitUntil([&] { return m_channel.LineState() == TxLineState::Gone; }, 10000));
    rig::SleepMs(300);  // the writer looks for the port every cycle meanwhile
    EXPECT_EQ(m_channel.QueueLength(), m_records.size() - whole);

    rig::Pty replugged;
    m_ports.Relink(kTxPort, replugged.SlaveName());
    rig::PacedReader display(replugged);
    EXPECT_TRUE(display.WaitForRecords(m_records.size() - whole, 30000));
    rig::SleepMs(300);
    display.Stop();
    EXPECT_EQ(before.substr(0, before.rfind('\x02')), Joined(m_records).substr(0, before.rfind('\x02')));
    EXPECT_EQ(replugged.Receive(), Joined(m_records, whole));
    EXPECT_EQ(m_channel.LineState(), TxLineState::Good);
    m_channel.Close();
}

TEST_F(TxChannelTest, EnqueueGivesUpOnlyWhenTheRunIsStopping)
{
    m_channel.RequestStop();
    EXPECT_FALSE(m_channel.Enqueue(BuildLapRecord(1, 1.0)));
    EXPECT_EQ(m_channel.QueueLength(), 0u);

    ASSERT_TRUE(m_channel.Open(kTxPort));  // a new run takes records again
    EXPECT_TRUE(m_channel.Enqueue(BuildLapRecord(1, 1.0)));
    EXPECT_EQ(m_line.ReceiveRecords(1), BuildLapRecord(1, 1.0));
}

}  // namespace
