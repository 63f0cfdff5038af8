// CSerialPort and the port enumeration against kernel pseudo-terminals. Each test gets
// its own ports folder holding COM<n> links to the slave side of its ptys; the test
// plays the device on the master side.

#include "links/serial_port.h"
#include "links/serial_port_map.h"

#include "line_speed_probe.h"
#include "serial_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(10);

struct Pty {
    int master = -1;
    int slave = -1;
    std::string slaveName;
};

using serial_test::AllByteValues;
using serial_test::ErrorThrownBy;

// Opens of the files watched since it was made, as the kernel reports them.
class OpenWatch {
public:
    OpenWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { ::close(m_fd); }
    void Watch(const std::string& path) { EXPECT_GE(::inotify_add_watch(m_fd, path.c_str(), IN_OPEN), 0) << path; }
    int Opens()
    {
        alignas(struct inotify_event) char buffer[4096];
        int opens = 0;
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(p);
                opens += (event->mask & IN_OPEN) != 0;
                p += sizeof(struct inotify_event) + event->len;
            }
        }
        return opens;
    }

private:
    int m_fd;
};

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/vavi-ports-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_dir = folder;
        SetSerialPortsDirectory(m_dir);
    }

    void TearDown() override
    {
        for (Pty& pty : m_ptys) {
            if (pty.master >= 0)
                ::close(pty.master);
            if (pty.slave >= 0)
                ::close(pty.slave);
        }
        SetSerialPortsDirectory("");
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    /// A new pty whose slave is COM<port>. The test keeps a slave descriptor of its own
    /// so the pair lives whatever the port under test does.
    Pty& AddPty(int port)
    {
        Pty pty;
        char name[256];
        if (::openpty(&pty.master, &pty.slave, name, nullptr, nullptr) != 0)
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
        pty.slaveName = name;
        ::fcntl(pty.master, F_SETFL, O_NONBLOCK);
        Link(port, pty.slaveName);
        m_ptys.push_back(pty);
        return m_ptys.back();
    }

    void Link(int port, const std::string& target)
    {
        const std::string link = m_dir + "/COM" + std::to_string(port);
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
    }

    static bool OpenPlain(CSerialPort& port, int number, unsigned baud = 9600)
    {
        return port.Open(number, baud, CSerialPort::ParityNone, 8, CSerialPort::StopBitsOne, CSerialPort::FlowNone);
    }

    static struct termios LineOf(const Pty& pty)
    {
        // Terminal requests on a master act on its slave.
        struct termios line {};
        EXPECT_EQ(::tcgetattr(pty.master, &line), 0);
        return line;
    }

    static void SetLine(const Pty& pty, const struct termios& line)
    {
        ASSERT_EQ(::tcsetattr(pty.master, TCSANOW, &line), 0);
    }

    static std::string ReadMaster(const Pty& pty, std::size_t count)
    {
        std::string got;
        const auto deadline = Clock::now() + kPatience;
        while (got.size() < count && Clock::now() < deadline) {
            struct pollfd p = {pty.master, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[512];
            const ssize_t n = ::read(pty.master, buffer, sizeof(buffer));
            if (n > 0)
                got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    static void WriteMaster(const Pty& pty, const std::string& bytes)
    {
        ASSERT_EQ(::write(pty.master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    static std::string ReadPort(CSerialPort& port, std::size_t count)
    {
        std::string got;
        const auto deadline = Clock::now() + kPatience;
        while (got.size() < count && Clock::now() < deadline) {
            char buffer[512];
            const std::size_t n = port.Read(buffer, sizeof(buffer));
            if (n == 0)
                ::usleep(5000);
            got.append(buffer, n);
        }
        return got;
    }

    std::string m_dir;
    std::deque<Pty> m_ptys;
};

TEST_F(SerialPortTest, PortNumbersMapToDevicesByTheDocumentedRule)
{
    const struct {
        int port;
        const char* device;
    } cases[] = {
        {1, "/dev/ttyS0"},
        {32, "/dev/ttyS31"},
        {33, "/dev/ttyUSB0"},
        {64, "/dev/ttyUSB31"},
        {65, "/dev/ttyACM0"},
        {96, "/dev/ttyACM31"},
        {97, ""},
        {255, ""},
        {0, ""},
        {256, ""},
        {-1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialDevicePath(c.port), c.device) << "COM" << c.port;

    // A link wins over the rule, even one whose target is missing.
    Link(1, "/nonexistent/tty");
    Link(200, "/dev/null");
    EXPECT_EQ(SerialDevicePath(1), m_dir + "/COM1");
    EXPECT_EQ(SerialDevicePath(200), m_dir + "/COM200");
    EXPECT_EQ(SerialPortsDirectory(), m_dir);
}

TEST_F(SerialPortTest, EveryByteValuePassesUnchangedBothWays)
{
    Pty& pty = AddPty(5);
    CSerialPort port;
    ASSERT_TRUE(OpenPlain(port, 5));
    port.SetImmediateReads();
    const std::string bytes = AllByteValues();  // 0x00, CR, LF, XON, XOFF, DEL, 0xFF among them

    WriteMaster(pty, bytes);
    EXPECT_EQ(ReadPort(port, bytes.size()), bytes);

    // Anything echoed by the line would reach the master before these bytes.
    EXPECT_EQ(port.Write(bytes.data(), bytes.size()), bytes.size());
    EXPECT_EQ(ReadMaster(pty, bytes.size()), bytes);
}

TEST_F(SerialPortTest, OpenSets2400Baud8N1RawAndCloseRestoresTheLine)
{
    Pty& pty = AddPty(6);
    struct termios before = LineOf(pty);
    ::cfsetspeed(&before, B9600);
    before.c_cflag |= CSTOPB | CRTSCTS;
    before.c_lflag |= ICANON | ECHO;
    before.c_iflag |= ICRNL | IXON;
    SetLine(pty, before);

    CSerialPort port;
    ASSERT_TRUE(OpenPlain(port, 6, 2400));
    struct termios line = LineOf(pty);
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B2400));
    EXPECT_EQ(::cfgetispeed(&line), static_cast<speed_t>(B2400));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK), 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);

    port.Close();
    line = LineOf(pty);
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B9600));
    EXPECT_NE(line.c_cflag & CSTOPB, 0u);
    EXPECT_NE(line.c_lflag & ICANON, 0u);
    EXPECT_NE(line.c_iflag & IXON, 0u);
}

struct SpeedCase {
    unsigned baud;
    speed_t code;  // 0 for speeds without a B-constant
};

// Printed values name the cases in ctest.
void PrintTo(const SpeedCase& c, std::ostream* os)
{
    *os << c.baud << " baud";
}

class SerialSpeedTest : public SerialPortTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SerialSpeedTest, LineRunsAtTheRequestedSpeed)
{
    Pty& pty = AddPty(7);
    CSerialPort port;
    ASSERT_TRUE(OpenPlain(port, 7, GetParam().baud));
    EXPECT_EQ(ProbeLineSpeed(pty.master), GetParam().baud);
    if (GetParam().code != 0) {
        const struct termios line = LineOf(pty);
        EXPECT_EQ(::cfgetospeed(&line), GetParam().code);
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, SerialSpeedTest,
                         ::testing::Values(SpeedCase{2400, B2400}, SpeedCase{9600, B9600}, SpeedCase{19200, B19200},
                                           SpeedCase{115200, B115200}, SpeedCase{31250, 0}, SpeedCase{250000, 0}));

// How each parity, stop-bit and flow-control value lands on the line. `Keep` means the
// value leaves the line as it was. A pty forces 8 data bits and no PARENB, so parity
// is seen through PARODD and CMSPAR.
enum Expect { Off, On, Keep };

struct LineCase {
    const char* name;
    int parity;
    int stopBits;
    int flow;
    Expect parOdd, cmsPar, cStopB, crtscts, ixon, ixoff;
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class SerialLineTest : public SerialPortTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SerialLineTest, SettingsMapOntoTermios)
{
    const LineCase& c = GetParam();
    Pty& pty = AddPty(8);

    for (const bool priorOn : {false, true}) {
        struct termios prior = LineOf(pty);
        const tcflag_t cbits = PARODD | CMSPAR | CSTOPB | CRTSCTS;
        const tcflag_t ibits = IXON | IXOFF;
        prior.c_cflag = priorOn ? (prior.c_cflag | cbits) : (prior.c_cflag & ~cbits);
        prior.c_iflag = priorOn ? (prior.c_iflag | ibits) : (prior.c_iflag & ~ibits);
        prior.c_cc[VSTART] = 0x01;
        prior.c_cc[VSTOP] = 0x02;
        SetLine(pty, prior);

        CSerialPort port;
        ASSERT_TRUE(port.Open(8, 9600, static_cast<CSerialPort::SerialParity>(c.parity), 8,
                              static_cast<CSerialPort::SerialStopBits>(c.stopBits),
                              static_cast<CSerialPort::SerialFlowControl>(c.flow)));
        const struct termios line = LineOf(pty);
        const auto check = [&](tcflag_t flags, tcflag_t bit, Expect e, const char* what) {
            const bool want = e == Keep ? priorOn : e == On;
            EXPECT_EQ((flags & bit) != 0, want) << what << " from a line with it " << (priorOn ? "on" : "off");
        };
        check(line.c_cflag, PARODD, c.parOdd, "PARODD");
        check(line.c_cflag, CMSPAR, c.cmsPar, "CMSPAR");
        check(line.c_cflag, CSTOPB, c.cStopB, "CSTOPB");
        check(line.c_cflag, CRTSCTS, c.crtscts, "CRTSCTS");
        check(line.c_iflag, IXON, c.ixon, "IXON");
        check(line.c_iflag, IXOFF, c.ixoff, "IXOFF");
        if (c.flow == CSerialPort::FlowXonXoff) {
            EXPECT_EQ(line.c_cc[VSTART], 0x11);
            EXPECT_EQ(line.c_cc[VSTOP], 0x13);
        }
        port.Close();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialLineTest,
    ::testing::Values(LineCase{"None_One_None", CSerialPort::ParityNone, CSerialPort::StopBitsOne,
                               CSerialPort::FlowNone, Off, Off, Off, Off, Off, Off},
                      LineCase{"Even_Two_CtsRts", CSerialPort::ParityEven, CSerialPort::StopBitsTwo,
                               CSerialPort::FlowCtsRts, Off, Off, On, On, Off, Off},
                      LineCase{"Odd_OnePointFive_CtsDtr", CSerialPort::ParityOdd, CSerialPort::StopBitsOnePointFive,
                               CSerialPort::FlowCtsDtr, On, Off, On, On, Off, Off},
                      LineCase{"Mark_One_DsrRts", CSerialPort::ParityMark, CSerialPort::StopBitsOne,
                               CSerialPort::FlowDsrRts, On, On, Off, Off, Off, Off},
                      LineCase{"Space_Two_DsrDtr", CSerialPort::ParitySpace, CSerialPort::StopBitsTwo,
                               CSerialPort::FlowDsrDtr, Off, On, On, Off, Off, Off},
                      LineCase{"None_One_XonXoff", CSerialPort::ParityNone, CSerialPort::StopBitsOne,
                               CSerialPort::FlowXonXoff, Off, Off, Off, Off, On, On},
                      LineCase{"OutsideTheTables", 5, 3, 6, Keep, Keep, Keep, Keep, Keep, Keep}));

TEST_F(SerialPortTest, LineSettingsTheLineCannotTakeRaise)
{
    AddPty(9);
    const struct {
        unsigned baud;
        unsigned char dataBits;
    } cases[] = {{0, 8}, {9600, 4}, {9600, 9}};
    for (const auto& c : cases) {
        CSerialPort port;
        EXPECT_EQ(ErrorThrownBy([&] {
                      port.Open(9, c.baud, CSerialPort::ParityNone, c.dataBits, CSerialPort::StopBitsOne,
                                CSerialPort::FlowNone);
                  }),
                  static_cast<unsigned>(EINVAL))
            << c.baud << " baud, " << int(c.dataBits) << " bits";
        // The descriptor is kept until the caller closes it, as for any settings fault.
        EXPECT_TRUE(port.IsOpen());
        port.Close();
        EXPECT_FALSE(port.IsOpen());
    }
}

TEST_F(SerialPortTest, OpenOfAMissingPortReturnsFalse)
{
    Link(150, m_dir + "/no-such-device");
    for (const int number : {150, 200, 0, 256, -3}) {
        CSerialPort port;
        EXPECT_FALSE(OpenPlain(port, number)) << "COM" << number;
        EXPECT_FALSE(port.IsOpen());
    }
    // A number only a link can name, without one: the reason names the link that is
    // missing, where the bare "No such device" said nothing of where to look.
    CSerialPort port;
    EXPECT_FALSE(OpenPlain(port, 200));
    EXPECT_EQ(port.DevicePath(), m_dir + "/COM200");
    EXPECT_EQ(port.LastOpenFailure().cause, LinkCause::NoDevice);
    EXPECT_EQ(port.LastOpenFailure().strReason, "No such file or directory");
}

// A port held to its device (the run's decoder or display) opens again only on that
// device. The kernel's name of a device is played by a link of the test's own that the
// ports folder's COM link names and that the test points at another pty, as the kernel
// gives /dev/ttyUSB0 to the next adapter plugged in; the system's by-id folder by a
// folder of the test's own.
TEST_F(SerialPortTest, AHeldPortOpensOnlyItsOwnDeviceAgain)
{
    const std::string byId = m_dir + "/by-id";
    ASSERT_EQ(::mkdir(byId.c_str(), 0755), 0);
    SetSerialByIdDirectory(byId);
    const auto point = [](const std::string& name, const std::string& target) {
        ::unlink(name.c_str());
        ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0) << name;
    };
    /// After the hold, the other device takes what named the first: the kernel name
    /// (the COM link's text stays), the COM link itself, or the by-id name it names.
    enum class Change { None, KernelName, ComLink, ComLinkAgain, StableName };
    const struct {
        const char* name;
        bool withById;  ///< the devices have by-id names
        Change change;
        bool forget;  ///< the holder forgets the device before opening again
        bool opens;
        const char* found;  ///< what the refusal says was found instead
    } cases[] = {
        {"the same device again", false, Change::None, false, true, ""},
        {"another pty under the kernel name", false, Change::KernelName, false, false,
         "(a pseudo-terminal made since the run began), not the run's own"},
        {"another adapter under the kernel name", true, Change::KernelName, false, false,
         "(usb-Maker_B-if00-port0), not the run's own (usb-Maker_A-if00-port0)"},
        {"the COM link pointed at the new device", false, Change::ComLink, false, true, ""},
        {"the COM link made anew with the same text", false, Change::ComLinkAgain, false, true, ""},
        {"a COM link to a by-id name", true, Change::StableName, false, true, ""},
        {"a holder that forgot its device", false, Change::KernelName, true, true, ""},
    };
    int number = 170;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        Pty& first = AddPty(200 + number - 170);  // a pty of its own, linked elsewhere
        Pty& second = AddPty(230 + number - 170);
        const std::string kernelName = m_dir + "/ttyUSB" + std::to_string(number);
        point(kernelName, first.slaveName);
        const std::string byIdFirst = byId + "/usb-Maker_A-if00-port0";
        const std::string byIdSecond = byId + "/usb-Maker_B-if00-port0";
        if (c.withById)
            point(byIdFirst, first.slaveName);
        Link(number, c.change == Change::StableName ? byIdFirst : kernelName);

        CSerialPort port;
        ASSERT_TRUE(OpenPlain(port, number));
        port.HoldToDevice();
        port.Close();
        if (c.change == Change::KernelName)
            point(kernelName, second.slaveName);
        else if (c.change == Change::ComLink)
            point(m_dir + "/COM" + std::to_string(number), second.slaveName);
        if (c.change == Change::ComLinkAgain) {
            // As a program playing the decoder does when it starts again: the kernel name
            // now leads to its new pty, and it makes its link anew, under a fresh inode.
            ::usleep(20 * 1000);
            point(kernelName, second.slaveName);
            const std::string link = m_dir + "/COM" + std::to_string(number);
            point(link + ".new", kernelName);
            ASSERT_EQ(::rename((link + ".new").c_str(), link.c_str()), 0);
        }
        if (c.withById) {
            ::unlink(byIdFirst.c_str());
            point(c.change == Change::StableName ? byIdFirst : byIdSecond, second.slaveName);
        }
        if (c.forget)
            port.ForgetDevice();
        OpenWatch watch;
        watch.Watch(second.slaveName);
        EXPECT_EQ(OpenPlain(port, number), c.opens);
        if (!c.opens) {
            EXPECT_EQ(port.LastOpenFailure().cause, LinkCause::OtherDevice);
            EXPECT_EQ(port.LastOpenFailure().strReason,
                      "another device has the name " + second.slaveName + " now " + c.found);
            EXPECT_EQ(watch.Opens(), 0) << "the other device was opened";
            // And it stays refused: the next try finds the same.
            EXPECT_FALSE(OpenPlain(port, number));
        }
        port.Close();
        ::unlink(byIdFirst.c_str());
        ::unlink(byIdSecond.c_str());
    }
    SetSerialByIdDirectory("");
}

// The system's own case: the pty held ends and the next one made gets its number. Its
// device number is the same; only when it was made (its node's change time) tells them
// apart.
TEST_F(SerialPortTest, APseudoTerminalMadeLaterUnderTheSameNumberIsAnotherDevice)
{
    Pty& first = AddPty(180);
    const std::string name = first.slaveName;
    CSerialPort port;
    ASSERT_TRUE(OpenPlain(port, 180));
    port.HoldToDevice();
    port.Close();
    ::close(first.master);
    ::close(first.slave);
    first.master = first.slave = -1;

    // The kernel stamps a pty's node when it makes it, to its clock tick: a run's own pty
    // is seconds older than any made after it ended, so these come a moment later too.
    ::usleep(100 * 1000);
    // The kernel gives the lowest free number: made until this one comes back.
    std::vector<Pty> made;
    bool again = false;
    for (int n = 0; n < 256 && !again; ++n) {
        Pty pty;
        char slaveName[256];
        if (::openpty(&pty.master, &pty.slave, slaveName, nullptr, nullptr) != 0)
            break;
        pty.slaveName = slaveName;
        again = pty.slaveName == name;
        made.push_back(pty);
    }
    for (const Pty& pty : made)
        m_ptys.push_back(pty);
    if (!again)
        GTEST_SKIP() << name << " went to another program meanwhile";
    EXPECT_FALSE(OpenPlain(port, 180));
    EXPECT_EQ(port.LastOpenFailure().cause, LinkCause::OtherDevice);
    EXPECT_EQ(port.LastOpenFailure().strReason, "another device has the name " + name
                                                    + " now (a pseudo-terminal made since the run began), not the "
                                                      "run's own");
}

TEST_F(SerialPortTest, ImmediateReadWithNothingWaitingReturnsZeroAtOnce)
{
    Pty& pty = AddPty(10);
    CSerialPort port;
    ASSERT_TRUE(OpenPlain(port, 10));
    port.SetImmediateReads();
    const struct termios line = LineOf(pty);
    EXPECT_EQ(line.c_cc[VMIN], 0);
    EXPECT_EQ(line.c_cc[VTIME], 0);

    char byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(port.Read(&byte, 1), 0u);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));

    WriteMaster(pty, "A");
    EXPECT_EQ(ReadPort(port, 1), "A");
}

TEST_F(SerialPortTest, SecondOpenOfAPortInUseFails)
{
    Pty& pty = AddPty(11);
    CSerialPort first;
    CSerialPort second;
    ASSERT_TRUE(OpenPlain(first, 11));
    EXPECT_FALSE(OpenPlain(second, 11));
    EXPECT_FALSE(second.IsOpen());

    EXPECT_EQ(first.Write("x", 1), 1u);
    EXPECT_EQ(ReadMaster(pty, 1), "x");

    first.Close();
    EXPECT_TRUE(OpenPlain(second, 11));
}

TEST_F(SerialPortTest, OtherSideClosingMakesReadAndWriteRaise)
{
    Pty& pty = AddPty(12);
    CSerialPort port;
    ASSERT_TRUE(OpenPlain(port, 12));
    port.SetImmediateReads();
    char byte = 0;
    EXPECT_EQ(port.Read(&byte, 1), 0u);

    ::close(pty.master);
    pty.master = -1;
    EXPECT_EQ(ErrorThrownBy([&] { port.Read(&byte, 1); }), static_cast<unsigned>(EIO));
    EXPECT_EQ(ErrorThrownBy([&] { port.Write("x", 1); }), static_cast<unsigned>(EIO));
    port.Close();
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(SerialPortTest, ClosedPortRaisesAndClosingTwiceIsHarmless)
{
    AddPty(13);
    CSerialPort port;
    ASSERT_TRUE(OpenPlain(port, 13));
    port.Close();
    port.Close();
    EXPECT_FALSE(port.IsOpen());

    char byte = 0;
    EXPECT_EQ(ErrorThrownBy([&] { port.Read(&byte, 1); }), static_cast<unsigned>(EBADF));
    EXPECT_EQ(ErrorThrownBy([&] { port.Write("x", 1); }), static_cast<unsigned>(EBADF));
    EXPECT_EQ(ErrorThrownBy([&] { port.SetImmediateReads(); }), static_cast<unsigned>(EBADF));
}

// A line that stops taking bytes partway: the write hands back, within its bound,
// exactly what the line took, and a write of the rest completes it: every byte
// reaches the device once, in order.
TEST_F(SerialPortTest, WriteThatCannotDrainHandsBackWhatTheLineTookWithinItsBound)
{
    Pty& pty = AddPty(14);  // nobody reads the master, so the line fills up
    CSerialPort port;
    ASSERT_TRUE(OpenPlain(port, 14));
    std::string pattern(1 << 20, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>(i % 251);

    const auto start = Clock::now();
    const std::size_t taken = port.Write(pattern.data(), pattern.size());
    const auto took = Clock::now() - start;
    EXPECT_GT(taken, 0u);
    ASSERT_LT(taken, pattern.size());
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(ReadMaster(pty, taken), pattern.substr(0, taken));

    // The line is read again: the rest goes, a write at a time, and nothing twice.
    std::string received;
    std::size_t done = taken;
    while (done < pattern.size()) {
        const std::size_t n = port.Write(pattern.data() + done, std::min<std::size_t>(4096, pattern.size() - done));
        done += n;
        received += ReadMaster(pty, n);
    }
    EXPECT_EQ(received, pattern.substr(taken));
    char extra = 0;
    EXPECT_LT(::read(pty.master, &extra, 1), 1) << "a byte more than was written";
}

TEST_F(SerialPortTest, EnumerationListsPresentPortsOnly)
{
    // Dangling links over the whole default range keep this machine's own ports out.
    for (int number = 1; number <= 96; ++number)
        Link(number, m_dir + "/absent");
    AddPty(120);
    Pty& held = AddPty(121);
    Link(150, m_dir + "/no-such-device");

    CSerialPort holder;
    ASSERT_TRUE(OpenPlain(holder, 121));
    holder.SetImmediateReads();

    std::vector<unsigned> ports{0, 999};
    EXPECT_TRUE(EnumerateSerialPorts(ports));
    EXPECT_EQ(ports, (std::vector<unsigned>{120, 121}));

    // The port another holder has open is undisturbed.
    EXPECT_EQ(holder.Write("z", 1), 1u);
    EXPECT_EQ(ReadMaster(held, 1), "z");
    WriteMaster(held, "q");
    EXPECT_EQ(ReadPort(holder, 1), "q");
    CSerialPort second;
    EXPECT_FALSE(OpenPlain(second, 121));
}

// A ttyS node the serial core keeps without a UART behind it (type 0).
bool IsEmptyUartSlot(const std::string& path)
{
    const std::string device = std::filesystem::weakly_canonical(path).filename().string();
    std::ifstream type("/sys/class/tty/" + device + "/type");
    int value = -1;
    return device.rfind("ttyS", 0) == 0 && (type >> value) && value == 0;
}

// How the ports were found before the system's device lists were asked: every number
// opened, listed when the open worked or failed as busy or refused (but not for a UART
// slot without hardware). The listing must keep finding exactly these.
std::vector<unsigned> ScanByOpening()
{
    std::vector<unsigned> ports;
    for (int port = 1; port <= 255; ++port) {
        const std::string path = SerialDevicePath(port);
        if (path.empty())
            continue;
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            ports.push_back(static_cast<unsigned>(port));
            continue;
        }
        const int error = errno;
        if (error == EBUSY || error == EWOULDBLOCK || (error == EACCES && !IsEmptyUartSlot(path)))
            ports.push_back(static_cast<unsigned>(port));
    }
    return ports;
}

// The machine's own ports, ptys (one held by a port, as another program would hold it),
// and links to nothing, to a file and to a device that is no terminal: the listing finds
// the same numbers as opening every port did, and opens none of them.
TEST_F(SerialPortTest, EnumerationFindsWhatOpeningEveryPortFoundWithoutOpeningAny)
{
    AddPty(100);
    Pty& held = AddPty(101);
    Link(150, m_dir + "/no-such-device");
    const std::string file = m_dir + "/plain-file";
    std::fclose(std::fopen(file.c_str(), "w"));
    Link(151, file);
    // A device that is no terminal, and one that nobody else opens while the watch counts
    // (every shell and test around opens /dev/null).
    Link(152, "/dev/full");
    // A machine's serial port reached through a link is judged as the port itself.
    if (::access("/dev/ttyS0", F_OK) == 0)
        Link(153, "/dev/ttyS0");
    CSerialPort holder;
    ASSERT_TRUE(OpenPlain(holder, 101));

    OpenWatch watch;
    for (int port = 1; port <= 255; ++port) {
        const std::string path = SerialDevicePath(port);
        if (!path.empty() && ::access(path.c_str(), F_OK) == 0)
            watch.Watch(path);
    }
    std::vector<unsigned> ports{0, 999};
    EXPECT_TRUE(EnumerateSerialPorts(ports));
    EXPECT_EQ(watch.Opens(), 0) << "the listing opened a port";

    const std::vector<unsigned> opened = ScanByOpening();
    EXPECT_GT(watch.Opens(), 0) << "the watch sees no open at all";
    EXPECT_EQ(ports, opened);
    for (const unsigned number : {100u, 101u, 151u, 152u})
        EXPECT_NE(std::find(ports.begin(), ports.end(), number), ports.end()) << number;
    EXPECT_EQ(std::find(ports.begin(), ports.end(), 150u), ports.end());

    // The held port's line is undisturbed.
    EXPECT_EQ(holder.Write("z", 1), 1u);
    EXPECT_EQ(ReadMaster(held, 1), "z");
}

// Every number a link of the ports folder: all are listed, quickly.
TEST_F(SerialPortTest, EnumerationListsAFullPortsFolderAtOnce)
{
    Pty& pty = AddPty(1);
    for (int port = 2; port <= 255; ++port)
        Link(port, pty.slaveName);
    std::vector<unsigned> ports;
    const auto start = Clock::now();
    EXPECT_TRUE(EnumerateSerialPorts(ports));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    ASSERT_EQ(ports.size(), 255u);
    EXPECT_EQ(ports.front(), 1u);
    EXPECT_EQ(ports.back(), 255u);
}

TEST(SerialExceptionTest, MessageComesFromTheSystemAndFitsTheBuffer)
{
    CSerialException* e = new CSerialException(EACCES, "/dev/ttyUSB0");
    EXPECT_EQ(e->Describe(), "/dev/ttyUSB0: Permission denied");

    char text[64];
    unsigned help = 77;
    EXPECT_TRUE(e->GetErrorMessage(text, sizeof(text), &help));
    EXPECT_STREQ(text, "Permission denied");
    EXPECT_EQ(help, 0u);
    EXPECT_TRUE(e->GetErrorMessage(text, 5));
    EXPECT_STREQ(text, "Perm");
    EXPECT_FALSE(e->GetErrorMessage(text, 0));
    e->Delete();

    // Without a code the current errno is taken.
    EXPECT_EQ(ErrorThrownBy([] {
                  errno = ENOENT;
                  ThrowSerialException();
              }),
              static_cast<unsigned>(ENOENT));
}

}  // namespace
