#include "links/serial_port_map.h"

#include "links/serial_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace {

std::mutex g_portsLock;
std::string g_portsDirectory;   // empty: the folder beside the executable

std::string DefaultPortsDirectory()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return {};
    std::string exe(path, static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos)
        return {};
    return exe.substr(0, slash + 1) + "ports";
}

struct DeviceRange {
    int first;          // first COM number of the range
    const char* prefix; // device name that takes the index within the range
};

// Thirty-two numbers per family keep every range easy to count on fingers and leave
// COM97 and up free for links only.
constexpr DeviceRange kRanges[] = {
    {1, "/dev/ttyS"},
    {33, "/dev/ttyUSB"},
    {65, "/dev/ttyACM"},
};
constexpr int kRangeSize = 32;

// Access denied hides whether a UART answers behind an on-board port name, and the
// kernel creates ttyS nodes for every possible UART. The serial core tells through
// sysfs, readable by everyone, which of them have no hardware (type 0).
bool IsEmptyUartSlot(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return false;
    const std::string device(resolved);
    const std::string name = device.substr(device.rfind('/') + 1);
    if (name.compare(0, 4, "ttyS") != 0)
        return false;
    std::ifstream type("/sys/class/tty/" + name + "/type");
    int value = -1;
    return (type >> value) && value == 0;
}

} // namespace

std::string SerialPortsDirectory()
{
    {
        std::lock_guard<std::mutex> guard(g_portsLock);
        if (!g_portsDirectory.empty())
            return g_portsDirectory;
    }
    return DefaultPortsDirectory();
}

void SetSerialPortsDirectory(const std::string& directory)
{
    std::lock_guard<std::mutex> guard(g_portsLock);
    g_portsDirectory = directory;
}

std::string SerialDevicePath(int port)
{
    if (port < 1 || port > 255)
        return {};

    // A link wins even when it dangles: the user chose that device for the number, and
    // a missing target should read as a missing port, not silently fall back.
    const std::string directory = SerialPortsDirectory();
    if (!directory.empty()) {
        const std::string link = directory + "/COM" + std::to_string(port);
        struct stat st;
        if (::lstat(link.c_str(), &st) == 0)
            return link;
    }

    for (const DeviceRange& range : kRanges) {
        if (port >= range.first && port < range.first + kRangeSize)
            return range.prefix + std::to_string(port - range.first);
    }
    return {};
}

bool EnumerateSerialPorts(std::vector<unsigned>& ports)
{
    ports.clear();
    for (int port = 1; port <= 255; ++port) {
        const std::string path = SerialDevicePath(port);
        if (path.empty())
            continue;

        // Opened exactly as CSerialPort::Open does, but without taking the locks or
        // touching the line: a port that another program holds stays undisturbed, and
        // O_NONBLOCK keeps a port without carrier from making the scan wait.
        int fd;
        do
            fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);

        if (fd >= 0) {
            ::close(fd);
            ports.push_back(static_cast<unsigned>(port));
            continue;
        }
        // Busy or refused means the device is there; missing (ENOENT) or dead (EIO,
        // ENXIO, ENODEV: a ttyS node without a UART) means it is not.
        const int error = errno;
        if (error == EBUSY || error == EWOULDBLOCK
            || (error == EACCES && !IsEmptyUartSlot(path)))
            ports.push_back(static_cast<unsigned>(port));
    }
    return true;
}
