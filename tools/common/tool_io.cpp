#include "tools/common/tool_io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

std::string HexBytes(const std::string& bytes)
{
    std::string text;
    char digits[4];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", c);
        if (!text.empty())
            text += ' ';
        text += digits;
    }
    return text;
}

std::string ReadableBytes(const std::string& bytes)
{
    static const char* const names[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "TAB", "LF",
                                          "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                          "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    std::string text;
    for (unsigned char c : bytes) {
        if (c < 32) {
            text += '<';
            text += names[c];
            text += '>';
        } else if (c >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            text += hex;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

int64_t MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool MakeDirectories(const std::string& path, std::string& error)
{
    std::string partial;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string::npos)
            slash = path.size();
        partial = path.substr(0, slash);
        pos = slash + 1;
        if (partial.empty() || partial == "." || partial == "..")
            continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            error = partial + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = path + ": not a folder";
        return false;
    }
    return true;
}

bool WriteAll(int fd, const std::string& bytes, int timeoutMs)
{
    const int64_t deadline = MonotonicMs() + timeoutMs;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        const int64_t left = deadline - MonotonicMs();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

namespace {

int g_signalWriteFd = -1;

void OnStopSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    if (g_signalWriteFd >= 0 && write(g_signalWriteFd, &byte, 1) < 0) {
        // a full pipe already holds a pending stop
    }
    errno = saved;
}

speed_t SpeedFor(unsigned baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
    }
}

}  // namespace

CSignalPipe::CSignalPipe()
{
    if (pipe(m_fds) == 0) {
        for (int fd : m_fds) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        g_signalWriteFd = m_fds[1];
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

CSignalPipe::~CSignalPipe()
{
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    g_signalWriteFd = -1;
    for (int fd : m_fds)
        if (fd >= 0)
            close(fd);
}

bool CSignalPipe::Raised()
{
    char buffer[16];
    while (m_fds[0] >= 0 && read(m_fds[0], buffer, sizeof buffer) > 0)
        m_raised = true;
    return m_raised;
}

CPtyLink::~CPtyLink()
{
    Close();
}

bool CPtyLink::Open(int comPort, const std::string& portsDir, unsigned baud, std::string& error)
{
    if (comPort < 1 || comPort > 255) {
        error = "COM port number must be 1 to 255";
        return false;
    }
    if (!MakeDirectories(portsDir, error))
        return false;

    int master = -1;
    int slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        error = std::string("openpty: ") + std::strerror(errno);
        return false;
    }
    termios line{};
    tcgetattr(slave, &line);
    cfmakeraw(&line);
    line.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    line.c_cflag |= CS8 | CLOCAL | CREAD;
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    cfsetispeed(&line, SpeedFor(baud));
    cfsetospeed(&line, SpeedFor(baud));
    tcsetattr(slave, TCSANOW, &line);
    // The settings stay with the terminal; our own slave descriptor must go so that
    // a hang-up on the master tells us when the bridge has closed the port.
    close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);

    const std::string linkPath = portsDir + "/COM" + std::to_string(comPort);
    struct stat existing {};
    if (lstat(linkPath.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        error = linkPath + ": exists and is not a link; not replacing it";
        close(master);
        return false;
    }
    // Link under a temporary name and rename over the old one, so a bridge that
    // looks at the folder meanwhile sees either the old link or ours.
    const std::string temporary = linkPath + ".new" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(name, temporary.c_str()) != 0 || rename(temporary.c_str(), linkPath.c_str()) != 0) {
        error = linkPath + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        close(master);
        return false;
    }
    // Renewing: the link already names the new pty, so the old one can go.
    if (m_master >= 0)
        close(m_master);
    m_master = master;
    m_comPort = comPort;
    m_baud = baud;
    m_portsDir = portsDir;
    m_slavePath = name;
    m_linkPath = linkPath;
    return true;
}

bool CPtyLink::Renew(std::string& error)
{
    return Open(m_comPort, m_portsDir, m_baud, error);
}

void CPtyLink::Close()
{
    if (!m_linkPath.empty()) {
        char target[256] = {};
        const ssize_t n = readlink(m_linkPath.c_str(), target, sizeof target - 1);
        if (n > 0 && m_slavePath == std::string(target, static_cast<std::size_t>(n)))
            unlink(m_linkPath.c_str());
        m_linkPath.clear();
    }
    if (m_master >= 0)
        close(m_master);
    m_master = -1;
    m_slavePath.clear();
}

bool CPtyLink::PeerPresent() const
{
    if (m_master < 0)
        return false;
    pollfd p{m_master, 0, 0};
    poll(&p, 1, 0);
    return (p.revents & POLLHUP) == 0;
}

std::string CPtyLink::AfterUserLeft()
{
    const int fd = open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        tcflush(fd, TCIFLUSH);
        close(fd);
        return {};
    }
    if (errno != EBUSY)
        return {};
    const std::string old = m_slavePath;
    std::string error;
    if (!Renew(error))
        return old + " was left locked and could not be replaced: " + error;
    return old + " was left locked by its last user; " + m_linkPath + " now names " + m_slavePath;
}

void CPtyLink::WaitUntilRead(int timeoutMs)
{
    const int fd = open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        usleep(200 * 1000);
        return;
    }
    const int64_t deadline = MonotonicMs() + timeoutMs;
    int quietChecks = 0;
    // Bytes can sit in the terminal's input buffers a moment before they count as
    // waiting, so only two empty looks in a row mean the reader has them all.
    while (quietChecks < 2 && MonotonicMs() < deadline) {
        usleep(20 * 1000);
        int waiting = 0;
        if (ioctl(fd, TIOCINQ, &waiting) != 0)
            break;
        quietChecks = waiting == 0 ? quietChecks + 1 : 0;
    }
    close(fd);
}
