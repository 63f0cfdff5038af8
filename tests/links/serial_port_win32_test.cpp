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

// A value under SERIALCOMM for as long as it lives, as a port's driver keeps one while
// its port is there. The published ports are links Wine resolves, not devices a driver
// brought, so the test registers them itself.
class RegisteredValue {
public:
    RegisteredValue(const std::string& name, const std::string& data) : m_name(name)
    {
        HKEY key = nullptr;
        if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSerialComm, 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr,
                              &key, nullptr)
            == ERROR_SUCCESS) {
            m_bSet = ::RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                      static_cast<DWORD>(data.size() + 1))
                     == ERROR_SUCCESS;
            ::RegCloseKey(key);
        }
    }
    ~RegisteredValue()
    {
        HKEY key = nullptr;
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialComm, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            ::RegDeleteValueA(key, m_name.c_str());
            ::RegCloseKey(key);
        }
    }
    bool Set() const { return m_bSet; }

private:
    static constexpr const char* kSerialComm = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
    std::string m_name;
    bool m_bSet = false;
};

// How the ports were found before the system's lists were asked: every number opened,
// listed when the open worked or failed as busy or refused.
std::vector<unsigned> ScanByOpening()
{
    std::vector<unsigned> ports;
    for (int number = 1; number <= 255; ++number) {
        const std::string name = "\\\\.\\COM" + std::to_string(number);
        const HANDLE handle =
            ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
            ports.push_back(static_cast<unsigned>(number));
            continue;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_GEN_FAILURE || error == ERROR_SHARING_VIOLATION)
            ports.push_back(static_cast<unsigned>(number));
    }
    return ports;
}

bool Lists(const std::vector<unsigned>& ports, unsigned number)
{
    return std::find(ports.begin(), ports.end(), number) != ports.end();
}

// The ports of this prefix, two published ones among them registered as their drivers
// would, and values that name no port: the listing finds what opening every port found.
TEST(SerialPortWin32, EnumerationFindsTheRegisteredPortsThatOpeningEveryPortFound)
{
    REQUIRE_PUBLISHED_COM_PORT(device, kPort);
    REQUIRE_PUBLISHED_COM_PORT(other, kOtherPort);
    const RegisteredValue first("\\Device\\VaviTest21", "COM21");
    const RegisteredValue second("\\Device\\VaviTest22", "com22");
    const RegisteredValue notPorts[] = {{"\\Device\\VaviTestA", "COM0"},
                                        {"\\Device\\VaviTestB", "COM256"},
                                        {"\\Device\\VaviTestC", "LPT3"},
                                        {"\\Device\\VaviTestD", "COM2x"}};
    ASSERT_TRUE(first.Set() && second.Set());

    // The runner keeps other test programs out of the prefix while this one runs (their
    // published ports are no driver's); a port that a program ending just before left
    // behind for a moment is gone when the two lists are taken again.
    std::vector<unsigned> ports;
    std::vector<unsigned> scanned;
    for (int round = 0; round < 5 && (round == 0 || ports != scanned); ++round) {
        ports = {0, 999};  // the listing replaces what it is given
        ASSERT_TRUE(EnumerateSerialPorts(ports));
        scanned = ScanByOpening();
    }
    EXPECT_EQ(ports, scanned);
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
    EXPECT_TRUE(Lists(ports, kPort));
    EXPECT_TRUE(Lists(ports, kOtherPort));
    EXPECT_FALSE(Lists(ports, kNeverPublished));
    for (const unsigned number : {0u, 256u})
        EXPECT_FALSE(Lists(ports, number)) << number;

    // A port this program holds is still listed: it is present, only busy.
    CSerialPort held;
    ASSERT_TRUE(OpenPlain(held, kPort));
    ASSERT_TRUE(EnumerateSerialPorts(ports));
    EXPECT_TRUE(Lists(ports, kPort));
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

// The reader's wait on a port opened for it (overlapped, reads at once): an idle line
// keeps it waiting until its time or the stop request, and each wake brings bytes.
// Whatever way the driver lets the port wait, every byte comes out once and in order,
// through reads smaller than what came, across a stop, and after a wait left under way.
TEST(SerialPortWin32, TheReadersWaitSleepsOnAnIdleLineAndEveryByteComesOutOnceInOrder)
{
    REQUIRE_PUBLISHED_COM_PORT(device, kPort);
    CSerialPort port;
    ASSERT_TRUE(
        port.Open(kPort, 9600, CSerialPort::ParityNone, 8, CSerialPort::StopBitsOne, CSerialPort::FlowNone, true));
    port.SetImmediateReads();
    const plat::EventHandle stop = plat::CreateEvent(nullptr, true, false);
    ASSERT_NE(stop, nullptr);
    constexpr unsigned kPatienceMs = 10000;

    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(port.WaitForBytes(stop, 100), SourceWait::Timeout) << "round " << round;
    ASSERT_TRUE(plat::SetEvent(stop));
    EXPECT_EQ(port.WaitForBytes(stop, plat::kInfinite), SourceWait::Stopped);
    ASSERT_TRUE(plat::ResetEvent(stop));

    std::string sent;
    std::string got;
    char buffer[7];
    for (int piece = 0; piece < 20; ++piece) {
        const std::string bytes = AllByteValues().substr(static_cast<std::size_t>(piece) * 13, 1 + piece * 3 % 29);
        ASSERT_TRUE(test_support::SendAll(device.FarEnd(), bytes));
        sent += bytes;
        while (got.size() < sent.size()) {
            ASSERT_EQ(port.WaitForBytes(stop, kPatienceMs), SourceWait::Ready) << got.size() << " of " << sent.size();
            const std::size_t n = port.Read(buffer, sizeof buffer);
            EXPECT_GT(n, 0u) << "woken with nothing to read";
            got.append(buffer, n);
        }
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(port.WaitForBytes(stop, 100), SourceWait::Timeout) << "nothing more waiting";

    // Bytes that come after a wait ended on its time or on the stop request, and are
    // read without another wait.
    ASSERT_TRUE(plat::SetEvent(stop));
    EXPECT_EQ(port.WaitForBytes(stop, plat::kInfinite), SourceWait::Stopped);
    ASSERT_TRUE(plat::ResetEvent(stop));
    ASSERT_TRUE(test_support::SendAll(device.FarEnd(), "after the stop"));
    EXPECT_EQ(ReadPort(port, 14), "after the stop");
    EXPECT_EQ(port.WaitForBytes(stop, 100), SourceWait::Timeout);

    // Closed while a wait is under way, the port opens again and reads what comes next.
    port.Close();
    ASSERT_TRUE(
        port.Open(kPort, 9600, CSerialPort::ParityNone, 8, CSerialPort::StopBitsOne, CSerialPort::FlowNone, true));
    port.SetImmediateReads();
    ASSERT_TRUE(test_support::SendAll(device.FarEnd(), "next"));
    ASSERT_EQ(port.WaitForBytes(stop, kPatienceMs), SourceWait::Ready);
    EXPECT_EQ(ReadPort(port, 4), "next");

    // A line that hangs up ends the wait: the read then tells, or the caller looks at
    // the port on its timer (Wine reads a hung-up line as empty).
    device.HangUp();
    const SourceWait afterHangUp = port.WaitForBytes(stop, 30000);
    EXPECT_TRUE(afterHangUp == SourceWait::Ready || afterHangUp == SourceWait::Unsupported)
        << static_cast<int>(afterHangUp);
    plat::CloseEvent(stop);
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

}  // namespace
