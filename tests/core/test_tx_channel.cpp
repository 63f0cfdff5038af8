// The lap-time text, the lap record bytes, and the transmitter channel driving a
// pseudo-terminal that plays the transmitter.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "core/tx_channel.h"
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
        {59.9996, "1000000"},      // into the minutes
        {119.9999, "2000000"},
        {0.9995, "0010000"},       // into the seconds
        {3599.9996, "60000000"},
        {0.99949, "0009990"},      // just below: no carry
        {4294967.295, "71582472950"},  // the longest time a Tranx-2 decoder can send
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
    const std::string records =
        BuildLapRecord(1, 0.0) + BuildLapRecord(22, 61.25) + BuildLapRecord(333, 600.5);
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
    const std::string all = BuildLapRecord(1, 1.0) + BuildLapRecord(2, 2.0)
                          + BuildLapRecord(3, 3.0) + BuildLapRecord(4, 4.0);
    EXPECT_EQ(m_line.ReceiveRecords(4), all);
    rig::SleepMs(100);
    EXPECT_EQ(m_line.Receive(), all);
}

TEST_F(TxChannelTest, CloseIsBoundedWhileTheLineDoesNotDrain)
{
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

    const auto before = rig::Clock::now();
    m_channel.Close();
    EXPECT_LT(rig::ElapsedMs(before), 5000);
    EXPECT_FALSE(m_channel.IsBusy());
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
