// CSerialPort and the port enumeration on Windows, against COM ports that are Linux
// ptys published in the Wine prefix (tests/support/published_com_port.h); the test
// plays the device through the far end of each.

#include "links/serial_port.h"

#include "published_com_port.h"
#include "serial_test_util.h"
#include "wine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using serial_test::AllByteValues;
using test_support::PublishedComPort;

// The numbers the test runner publishes for this program (tests/links/CMakeLists.txt).
constexpr int kPort = 21;
constexpr int kOtherPort = 22;
constexpr int kNeverPublished = 200;

bool OpenPlain(CSerialPort& port, int number, unsigned baud = 9600)
{
    return port.Open(number, baud, CSerialPort::ParityNone, 8, CSerialPort::StopBitsOne, CSerialPort::FlowNone);
}

// Reads what arrives on `port` until `count` bytes or the wait ends.
std::string ReadPort(CSerialPort& port, std::size_t count)
{
    std::string got;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    char buffer[512];
    while (got.size() < count && Clock::now() < deadline) {
        const std::size_t n = port.Read(buffer, std::min(sizeof(buffer), count - got.size()));
        if (n == 0)
            ::Sleep(5);
        got.append(buffer, n);
    }
    return got;
}

// Every exception thrown here also says what failed.
template <typename Body>
unsigned ErrorThrownBy(Body body)
{
    return serial_test::ErrorThrownBy(body, [](const CSerialException& e) { EXPECT_FALSE(e.Describe().empty()); });
}

TEST(SerialPortWin32, EnumerationListsPresentPortsAscendingAndSkipsMissingOnes)
{
    REQUIRE_PUBLISHED_COM_PORT(device, kPort);
    REQUIRE_PUBLISHED_COM_PORT(other, kOtherPort);
    std::vector<unsigned> ports = {0, 999};
    ASSERT_TRUE(EnumerateSerialPorts(ports));
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
    EXPECT_NE(std::find(ports.begin(), ports.end(), unsigned{kPort}), ports.end());
    EXPECT_NE(std::find(ports.begin(), ports.end(), unsigned{kOtherPort}), ports.end());
    EXPECT_EQ(std::find(ports.begin(), ports.end(), unsigned{kNeverPublished}), ports.end());
    for (const unsigned number : ports) {
        EXPECT_GE(number, 1u);
        EXPECT_LE(number, 255u);
    }

    // A port this program holds is still listed: it is present, only busy.
    CSerialPort held;
    ASSERT_TRUE(OpenPlain(held, kPort));
    ASSERT_TRUE(EnumerateSerialPorts(ports));
    EXPECT_NE(std::find(ports.begin(), ports.end(), unsigned{kPort}), ports.end());
}

TEST(SerialPortWin32, MissingPortDoesNotOpenAndCloseIsHarmless)
{
    CSerialPort port;
    EXPECT_FALSE(OpenPlain(port, kNeverPublished));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(OpenPlain(port, 0));
    port.Close();
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    // A closed port raises instead of reading from whatever the closed value names.
    char byte;
    EXPECT_NE(ErrorThrownBy([&] { port.Read(&byte, 1); }), 0u);
    EXPECT_NE(ErrorThrownBy([&] { port.Write("x", 1); }), 0u);
}

TEST(SerialPortWin32, EveryByteValuePassesBothWaysAndAnEmptyLineReadsZeroAtOnce)
{
    REQUIRE_PUBLISHED_COM_PORT(device, kPort);
    CSerialPort port;
    ASSERT_TRUE(OpenPlain(port, kPort, 19200));
    port.SetImmediateReads();

    char byte;
    const auto start = Clock::now();
    EXPECT_EQ(port.Read(&byte, 1), 0u);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));

    const std::string bytes = AllByteValues();
    ASSERT_TRUE(test_support::SendAll(device.FarEnd(), bytes));
    EXPECT_EQ(ReadPort(port, bytes.size()), bytes);

    EXPECT_EQ(port.Write(bytes.data(), bytes.size()), bytes.size());
    EXPECT_EQ(device.Receive(bytes.size()), bytes);

    port.Close();
    EXPECT_FALSE(port.IsOpen());
    // The same object opens again.
    EXPECT_TRUE(OpenPlain(port, kPort));
}

TEST(SerialPortWin32, ASecondOpenIsRefusedWhileThePortIsHeld)
{
    SKIP_UNDER_WINE("a second open of a COM port succeeds there; Windows refuses it with ERROR_ACCESS_DENIED");
    REQUIRE_PUBLISHED_COM_PORT(device, kPort);
    CSerialPort first;
    ASSERT_TRUE(OpenPlain(first, kPort));
    CSerialPort second;
    EXPECT_FALSE(OpenPlain(second, kPort));
    EXPECT_FALSE(second.IsOpen());
    first.Close();
    EXPECT_TRUE(OpenPlain(second, kPort));
}

TEST(SerialPortWin32, AHangUpRaisesFromRead)
{
    SKIP_UNDER_WINE("ReadFile after the far end hung up returns success with 0 bytes there; Windows fails it");
    REQUIRE_PUBLISHED_COM_PORT(device, kPort);
    CSerialPort port;
    ASSERT_TRUE(OpenPlain(port, kPort));
    port.SetImmediateReads();
    device.HangUp();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool raised = false;
    char byte;
    while (!raised && Clock::now() < deadline) {
        try {
            port.Read(&byte, 1);
            ::Sleep(20);
        } catch (CSerialException* e) {
            e->Delete();
            raised = true;
        }
    }
    EXPECT_TRUE(raised);
}

TEST(SerialPortWin32, AHangUpFailsTheNextWrite)
{
    REQUIRE_PUBLISHED_COM_PORT(device, kPort);
    CSerialPort port;
    ASSERT_TRUE(OpenPlain(port, kPort));
    device.HangUp();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool raised = false;
    while (!raised && Clock::now() < deadline) {
        try {
            port.Write("x", 1);
            ::Sleep(20);
        } catch (CSerialException* e) {
            e->Delete();
            raised = true;
        }
    }
    EXPECT_TRUE(raised);
}

// The far end stops reading: the line fills, each write ends within its bound with what
// the line took, and going on from the first byte not taken delivers every byte once.
TEST(SerialPortWin32, AHeldLineEndsEachWriteWithinItsBoundAndNoByteIsRepeated)
{
    REQUIRE_PUBLISHED_COM_PORT(device, kPort);
    CSerialPort port;
    ASSERT_TRUE(OpenPlain(port, kPort, 2400));

    std::string sent;
    std::string chunk(64 * 1024, '\0');
    bool held = false;
    for (int round = 0; round < 2000 && !held; ++round) {
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>('A' + (round + i / 61) % 26);
        const auto start = Clock::now();
        const std::size_t took = port.Write(chunk.data(), chunk.size());
        const auto spent = Clock::now() - start;
        EXPECT_LT(spent, std::chrono::seconds(8)) << "round " << round;
        sent.append(chunk, 0, took);
        held = took < chunk.size();
    }
    ASSERT_TRUE(held) << "the line never filled";

    // Drain, then send one more record from where the line stopped taking.
    const std::string tail = "0001234 0:09.5360";
    std::string got = device.Receive(sent.size(), 60000);
    EXPECT_EQ(port.Write(tail.data(), tail.size()), tail.size());
    got += device.Receive(tail.size());
    ASSERT_EQ(got.size(), sent.size() + tail.size());
    EXPECT_TRUE(got == sent + tail);
}

} // namespace
