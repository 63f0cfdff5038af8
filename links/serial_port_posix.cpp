#include "links/serial_port.h"

#include "links/link_failure.h"

#include "links/serial_baud.h"
#include "links/serial_port_map.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// A lap record is a few tens of bytes and a byte takes about 4 ms at 2400 baud, the
// slowest rate in use, so a line that is moving takes any write well within this. A
// line that gives no room for this long is held (flow control, a stalled device) and
// the caller must hear of it: the transmitter channel holds its lock across one write.
constexpr std::chrono::milliseconds kWriteBound{3000};
// A pseudo-terminal frees room without saying so to poll (seen: a full line read at
// 2400 baud took bytes again within 1-2.5 s while poll still said it was full, and
// went on saying so for 5 s and more), so a writer waiting for room also tries again
// this often.
constexpr int kRoomLookMs = 100;
// Close lets bytes already written leave the line before the saved settings return;
// past this the rest is dropped so that closing never hangs on a held line.
constexpr std::chrono::milliseconds kCloseDrainBound{3000};

struct StandardSpeed {
    unsigned long baud;
    speed_t code;
};

constexpr StandardSpeed kStandardSpeeds[] = {
    {50, B50},           {75, B75},     {110, B110},   {134, B134},     {150, B150},
    {200, B200},         {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

bool FindStandardSpeed(unsigned long baud, speed_t& code)
{
    for (const StandardSpeed& s : kStandardSpeeds) {
        if (s.baud == baud) {
            code = s.code;
            return true;
        }
    }
    return false;
}

bool IsStandardSpeedCode(speed_t code)
{
    for (const StandardSpeed& s : kStandardSpeeds)
        if (s.code == code)
            return true;
    return false;
}

// The GNU and the XSI strerror_r differ in their result; both are thread-safe.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer)
{
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* ErrorText(const char* result, const char*)
{
    return result;
}

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A terminal whose other side is gone reads as 0 bytes, like one with nothing
// waiting; only poll tells the two apart.
bool HasHungUp(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    int n;
    do
        n = ::poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Nothing left in the kernel's queue nor in the UART's shift register. A line that
// cannot say (a pty, most USB adapters for the second part, a device gone) counts as
// drained, since there is nothing to wait on.
bool OutputDrained(int fd)
{
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0)
        return true;
    if (queued > 0)
        return false;
    unsigned int lineStatus = 0;
    return ::ioctl(fd, TIOCSERGETLSR, &lineStatus) != 0 || (lineStatus & TIOCSER_TEMT) != 0;
}

void ApplyRawMode(struct termios& line)
{
    // A COM port is always a binary line: no character is translated, swallowed or
    // echoed, and all eight bits pass. Flow control flags are left to the flow row.
    line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY);
#ifdef IUCLC
    line.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
#ifdef IMAXBEL
    line.c_iflag &= ~static_cast<tcflag_t>(IMAXBEL);
#endif
    line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Modem status lines must not gate reading or opening.
    line.c_cflag |= CLOCAL | CREAD;
}

bool ApplyDataBits(struct termios& line, unsigned char dataBits)
{
    tcflag_t size;
    switch (dataBits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
    }
    line.c_cflag = (line.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;
    return true;
}

void ApplyParity(struct termios& line, CSerialPort::SerialParity parity)
{
    const tcflag_t all = PARENB | PARODD | CMSPAR;
    tcflag_t bits;
    switch (parity) {
    case CSerialPort::ParityNone: bits = 0; break;
    case CSerialPort::ParityEven: bits = PARENB; break;
    case CSerialPort::ParityOdd: bits = PARENB | PARODD; break;
    // With CMSPAR the parity bit is fixed: PARODD gives mark (1), without it space (0).
    case CSerialPort::ParityMark: bits = PARENB | CMSPAR | PARODD; break;
    case CSerialPort::ParitySpace: bits = PARENB | CMSPAR; break;
    default: return;
    }
    line.c_cflag = (line.c_cflag & ~all) | bits;
}

void ApplyStopBits(struct termios& line, CSerialPort::SerialStopBits stopBits)
{
    switch (stopBits) {
    case CSerialPort::StopBitsOne: line.c_cflag &= ~static_cast<tcflag_t>(CSTOPB); break;
    // termios has no 1.5 stop bits. Two is the nearest that every receiver accepts,
    // and a 16550 sends exactly 1.5 when the word is 5 bits long.
    case CSerialPort::StopBitsOnePointFive:
    case CSerialPort::StopBitsTwo: line.c_cflag |= CSTOPB; break;
    default: break;
    }
}

void ApplyFlowControl(struct termios& line, CSerialPort::SerialFlowControl flow)
{
    bool rtsCts = false;
    bool xonXoff = false;
    switch (flow) {
    case CSerialPort::FlowNone: break;
    // CRTSCTS is the kernel's only hardware handshake: output waits for CTS and RTS
    // follows the input buffer. With CTS/DTR the output half is kept; the input
    // handshake moves from DTR to RTS and DTR stays raised.
    case CSerialPort::FlowCtsRts:
    case CSerialPort::FlowCtsDtr: rtsCts = true; break;
    // Output gated on DSR does not exist in termios. Gating on CTS instead could stall
    // a device that never drives CTS, so these lines run without hardware handshake,
    // with DTR and RTS left raised.
    case CSerialPort::FlowDsrRts:
    case CSerialPort::FlowDsrDtr: break;
    case CSerialPort::FlowXonXoff:
        xonXoff = true;
        line.c_cc[VSTART] = 0x11;
        line.c_cc[VSTOP] = 0x13;
        break;
    default: return;
    }
    if (rtsCts)
        line.c_cflag |= CRTSCTS;
    else
        line.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if (xonXoff)
        line.c_iflag |= IXON | IXOFF;
    else
        line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
}

}  // namespace

// ---------------------------------------------------------------------------
// CSerialException

bool CSerialException::GetErrorMessage(char* buffer, unsigned size, unsigned* helpContext) const
{
    if (helpContext != nullptr)
        *helpContext = 0;
    if (buffer == nullptr || size == 0)
        return false;
    char scratch[256] = "";
    const char* text = ErrorText(::strerror_r(static_cast<int>(m_error), scratch, sizeof(scratch)), scratch);
    if (text == nullptr || *text == '\0') {
        buffer[0] = '\0';
        return false;
    }
    std::strncpy(buffer, text, size - 1);
    buffer[size - 1] = '\0';
    return true;
}

LinkCause SerialCause(unsigned error)
{
    switch (static_cast<int>(error)) {
    case 0: return LinkCause::None;
    case EACCES:
    case EPERM: return LinkCause::AccessDenied;
    case ENOENT:
    case ENODEV:
    case ENOTDIR: return LinkCause::NoDevice;
    // The port's lock is held (open maps that to EBUSY) or the driver keeps it for another.
    case EBUSY: return LinkCause::InUse;
    // A device that was open and then failed or was pulled out.
    case EIO:
    case ENXIO:
    case EBADF: return LinkCause::DeviceGone;
    default: return LinkCause::Other;
    }
}

void ThrowSerialException(unsigned error, const std::string& device)
{
    if (error == 0)
        error = static_cast<unsigned>(errno);
    // A fault with no recorded cause must still read as a fault.
    if (error == 0)
        error = EIO;
    throw new CSerialException(error, device);
}

// ---------------------------------------------------------------------------
// CSerialPort

struct CSerialPort::SavedLine {
    struct termios line;
    unsigned long otherSpeed;  ///< speed to restore when it is not a standard code; 0 if none
};

struct CSerialPort::HeldDevice {
    int nPort;
    SerialDeviceIdentity identity;
};

void CSerialPort::HoldToDevice()
{
    if (m_handle < 0)
        return;
    m_pHeld = std::make_shared<HeldDevice>(HeldDevice{m_nPort, IdentifySerialDevice(m_device, m_handle)});
}

void CSerialPort::ForgetDevice()
{
    m_pHeld.reset();
}

CSerialPort::~CSerialPort()
{
    Close();
}

bool CSerialPort::IsOpen() const
{
    return m_handle >= 0;
}

bool CSerialPort::Open(int port, unsigned baud, SerialParity parity, unsigned char dataBits, SerialStopBits stopBits,
                       SerialFlowControl flow, bool overlapped)
{
    // A descriptor still held here would leak with its lock and keep the device busy
    // for good, so a second Open releases the first.
    Close();

    const std::string path = SerialDevicePath(port);
    m_device = path;  // kept for the caller's message when the open fails
    m_nOpenError = 0;
    m_strOtherDevice.clear();
    m_nPort = port;
    if (m_pHeld && m_pHeld->nPort != port)
        m_pHeld.reset();
    if (path.empty()) {
        // A number only a link can name: the message names the link that is missing.
        const std::string folder = SerialPortsDirectory();
        if (port >= 1 && port <= 255 && !folder.empty()) {
            m_device = folder + "/COM" + std::to_string(port);
            m_nOpenError = ENOENT;
        } else {
            m_nOpenError = ENODEV;
        }
        return false;
    }

    // Another device behind the held one's name is not even opened: an open raises the
    // modem lines of a port some other program may be using.
    if (m_pHeld && !(m_strOtherDevice = OtherDeviceThan(m_pHeld->identity, IdentifySerialDevice(path))).empty())
        return false;

    int fd;
    do
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        m_nOpenError = static_cast<unsigned>(errno);
        return false;
    }
    if (m_pHeld) {
        // Looked at again as opened: the name may have changed hands in between.
        const SerialDeviceIdentity now = IdentifySerialDevice(path, fd);
        m_strOtherDevice = OtherDeviceThan(m_pHeld->identity, now);
        if (!m_strOtherDevice.empty()) {
            ::close(fd);
            return false;
        }
        // A link pointed at another device since: that one is held from now on.
        m_pHeld->identity = now;
    }

    // Two processes can race for the port, and TIOCEXCL does not stop a privileged
    // one, so take both locks: the port is ours alone or not opened at all.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK: another program holds the port.
        m_nOpenError = static_cast<unsigned>(errno == EWOULDBLOCK ? EBUSY : errno);
        ::close(fd);
        return false;
    }
    // Fails only on a file that is no terminal, which tcgetattr below reports.
    ::ioctl(fd, TIOCEXCL);

    m_handle = fd;
    m_overlapped = overlapped;

    struct termios line;
    if (::tcgetattr(fd, &line) != 0)
        ThrowSerialException(0, m_device);
    m_saved = new SavedLine{line, 0};
    if (!IsStandardSpeedCode(cfgetospeed(&line)))
        m_saved->otherSpeed = GetLineSpeed(fd);

    ApplyRawMode(line);
    // B0 would hang the line up, and a word size termios lacks cannot be sent.
    if (baud == 0 || !ApplyDataBits(line, dataBits))
        ThrowSerialException(EINVAL, m_device);
    ApplyParity(line, parity);
    ApplyStopBits(line, stopBits);
    ApplyFlowControl(line, flow);

    speed_t code;
    const bool standard = FindStandardSpeed(baud, code);
    if (standard && (::cfsetispeed(&line, code) != 0 || ::cfsetospeed(&line, code) != 0))
        ThrowSerialException(0, m_device);
    if (::tcsetattr(fd, TCSANOW, &line) != 0)
        ThrowSerialException(0, m_device);
    if (!standard && !SetLineSpeed(fd, baud))
        ThrowSerialException(0, m_device);

    // tcsetattr succeeds when any part of the change took, and drivers fall back to
    // another speed when they cannot make the one asked for. A line at a speed more
    // than 3 % off (more than a UART's framing tolerates) is refused here rather than
    // left to garble every byte.
    const unsigned long actual = GetLineSpeed(fd);
    if (actual != 0) {
        const unsigned long diff = actual > baud ? actual - baud : baud - actual;
        if (diff * 100 > static_cast<unsigned long>(baud) * 3)
            ThrowSerialException(EINVAL, m_device);
    }
    return true;
}

void CSerialPort::Close()
{
    if (m_handle < 0)
        return;
    const int fd = m_handle;

    // Let what was written leave before the saved speed returns, bounded: the kernel
    // would otherwise wait up to its closing time (30 s) on a held line.
    const Clock::time_point deadline = Clock::now() + kCloseDrainBound;
    while (!OutputDrained(fd)) {
        if (Clock::now() >= deadline) {
            ::tcflush(fd, TCOFLUSH);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    if (m_saved != nullptr) {
        ::tcsetattr(fd, TCSANOW, &m_saved->line);
        if (m_saved->otherSpeed != 0)
            SetLineSpeed(fd, m_saved->otherSpeed);
        delete m_saved;
        m_saved = nullptr;
    }
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);  // releases the flock too
    m_handle = -1;
    m_overlapped = false;
}

void CSerialPort::SetImmediateReads()
{
    if (m_handle < 0)
        ThrowSerialException(EBADF, m_device);
    struct termios line;
    if (::tcgetattr(m_handle, &line) != 0)
        ThrowSerialException(0, m_device);
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    if (::tcsetattr(m_handle, TCSANOW, &line) != 0)
        ThrowSerialException(0, m_device);
}

std::size_t CSerialPort::Read(void* buffer, std::size_t count)
{
    if (m_handle < 0)
        ThrowSerialException(EBADF, m_device);
    if (count == 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(m_handle, buffer, count);
        if (n > 0)
            return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            if (HasHungUp(m_handle))
                ThrowSerialException(EIO, m_device);
            return 0;
        }
        ThrowSerialException(0, m_device);
    }
}

SourceWait CSerialPort::WaitForBytes(plat::EventHandle stop, unsigned ms)
{
    // A closed port has nothing to wait for: the read reports it.
    if (m_handle < 0)
        return SourceWait::Ready;
    return WaitForDescriptorOrStop(m_handle, stop, ms);
}

std::size_t CSerialPort::Write(const void* buffer, std::size_t count)
{
    if (m_handle < 0)
        ThrowSerialException(EBADF, m_device);
    const char* data = static_cast<const char*>(buffer);
    std::size_t done = 0;
    const Clock::time_point deadline = Clock::now() + kWriteBound;
    while (done < count) {
        const ssize_t n = ::write(m_handle, data + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // What the line took is the caller's to know; the next write raises.
            if (done > 0)
                return done;
            ThrowSerialException(0, m_device);
        }

        // The descriptor never blocks; room is waited for here, within the bound. A
        // line that stays full that long hands back what it took, and the caller
        // goes on from there, so no byte is sent twice.
        const int wait = RemainingMs(deadline);
        if (wait == 0)
            return done;
        struct pollfd p = {m_handle, POLLOUT, 0};
        const int ready = ::poll(&p, 1, std::min(wait, kRoomLookMs));
        if (ready < 0 && errno == EINTR)
            continue;
        const bool failed = ready < 0 || (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0);
        if (failed && done > 0)
            return done;
        if (ready < 0)
            ThrowSerialException(0, m_device);
        if (failed)
            ThrowSerialException(EIO, m_device);
    }
    return done;
}
