#include "links/serial_port_map.h"

#include "links/serial_port.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace {

std::mutex g_portsLock;
std::string g_portsDirectory;  // empty: the folder beside the executable
std::string g_byIdDirectory;  // empty: the system's

constexpr char kSystemById[] = "/dev/serial/by-id";
// Names by the socket a device is plugged into: stable too, for whatever sits there.
constexpr char kSystemByPath[] = "/dev/serial/by-path";
// Unix 98 pseudo-terminal slaves: majors 136 to 143.
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kPtySlaveMajors = 8;

std::string ResolvedPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

// The by-id name that leads to `kernelName`, if the system gave it one.
std::string ByIdNameOf(const std::string& kernelName)
{
    const std::string folder = SerialByIdDirectory();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return {};
    std::string found;
    while (const struct dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string name = folder + "/" + entry->d_name;
        if (ResolvedPath(name) == kernelName) {
            found = name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0": a by-id name without its folder, which
// says it all.
std::string ShortName(const std::string& byId)
{
    const std::size_t slash = byId.rfind('/');
    return slash == std::string::npos ? byId : byId.substr(slash + 1);
}

std::string Described(const SerialDeviceIdentity& device)
{
    if (!device.strById.empty())
        return ShortName(device.strById);
    if (device.bPseudoTerminal)
        return "a pseudo-terminal";
    return "a device without a name in " + SerialByIdDirectory() + ", or one the system has not named yet";
}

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
    int first;  // first COM number of the range
    const char* prefix;  // device name that takes the index within the range
};

// Thirty-two numbers per family keep every range easy to count on fingers and leave
// COM97 and up free for links only.
constexpr DeviceRange kRanges[] = {
    {1, "/dev/ttyS"},
    {33, "/dev/ttyUSB"},
    {65, "/dev/ttyACM"},
};
constexpr int kRangeSize = 32;

// Whether the system's own device list says the device at `path` is there, without
// opening it: an open toggles the modem lines of a port another program may be using,
// and a Bluetooth port whose device is off keeps an open waiting for seconds.
bool DeviceIsListed(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;  // missing, or a link that leads nowhere
    // What a link names that is no device (a file, a pipe) is there as long as it exists.
    if (!S_ISCHR(st.st_mode))
        return true;

    const std::string folder =
        "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    char resolved[PATH_MAX];
    const std::string subsystem = ::realpath((folder + "/subsystem").c_str(), resolved) != nullptr ? resolved : "";
    const std::string terminals = "/class/tty";
    // Pseudo-terminals are not in that list, nor is anything but a terminal: they are
    // there as long as their node is.
    if (subsystem.size() < terminals.size()
        || subsystem.compare(subsystem.size() - terminals.size(), terminals.size(), terminals) != 0)
        return true;
    // A terminal without hardware behind it (the console, a virtual terminal) has no
    // device to lose.
    struct stat device;
    if (::stat((folder + "/device").c_str(), &device) != 0)
        return true;
    if (::access((folder + "/device/driver").c_str(), F_OK) != 0)
        return false;
    // The serial core keeps a port (with a driver) for every UART it might have; type 0
    // is one where no UART answered.
    std::ifstream type(folder + "/type");
    int value = -1;
    return !((type >> value) && value == 0);
}

}  // namespace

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

std::string SerialByIdDirectory()
{
    std::lock_guard<std::mutex> guard(g_portsLock);
    return g_byIdDirectory.empty() ? std::string(kSystemById) : g_byIdDirectory;
}

void SetSerialByIdDirectory(const std::string& directory)
{
    std::lock_guard<std::mutex> guard(g_portsLock);
    g_byIdDirectory = directory;
}

SerialDeviceIdentity IdentifySerialDevice(const std::string& path, int fd)
{
    SerialDeviceIdentity device;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        device.nLinkInode = static_cast<unsigned long long>(st.st_ino);
        device.nLinkMadeNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n > 0)
            device.strLinkTarget.assign(target, static_cast<std::size_t>(n));
    }
    const std::string& named = device.strLinkTarget.empty() ? path : device.strLinkTarget;
    device.bStableName =
        StartsWith(named, SerialByIdDirectory() + "/") || StartsWith(named, std::string(kSystemByPath) + "/");
    device.strKernelName = ResolvedPath(path);
    if (!device.strKernelName.empty())
        device.strById = ByIdNameOf(device.strKernelName);
    // What was opened, not what the name leads to by now, once it is open.
    if ((fd >= 0 ? ::fstat(fd, &st) : ::stat(path.c_str(), &st)) == 0 && S_ISCHR(st.st_mode)) {
        device.bFound = true;
        device.nDevice = static_cast<unsigned long long>(st.st_rdev);
        const unsigned kind = major(st.st_rdev);
        device.bPseudoTerminal = kind >= kFirstPtySlaveMajor && kind < kFirstPtySlaveMajor + kPtySlaveMajors;
        device.nMadeNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    }
    return device;
}

std::string OtherDeviceThan(const SerialDeviceIdentity& held, const SerialDeviceIdentity& now)
{
    // The link's owner chose what it leads to (a link made anew was chosen anew, as a
    // program that plays a decoder on a pty does when it starts again); and where nothing
    // is, opening says why.
    if (now.strLinkTarget != held.strLinkTarget || now.nLinkInode != held.nLinkInode
        || now.nLinkMadeNs != held.nLinkMadeNs || now.bStableName || !held.bFound || !now.bFound)
        return {};
    bool same = now.strById == held.strById && now.nDevice == held.nDevice;
    // Made once, at its opening by the program on the other side; only a new one is
    // made later.
    if (same && held.bPseudoTerminal)
        same = now.nMadeNs == held.nMadeNs;
    if (same)
        return {};
    const std::string name = now.strKernelName.empty() ? held.strKernelName : now.strKernelName;
    std::string text = "another device has the name " + name + " now (" + Described(now);
    if (held.bPseudoTerminal && now.bPseudoTerminal && now.strById.empty())
        text += " made since the run began";
    text += "), not the run's own";
    if (!held.strById.empty())
        text += " (" + ShortName(held.strById) + ")";
    return text;
}

std::string SerialDevicePath(int port)
{
    if (port < 1 || port > 255)
        return {};

    // A link wins even when it dangles: the user chose that device for the number, and
    // a missing target should read as a missing port, not silently fall back.
    const std::string directory = SerialPortsDirectory();
    if (!directory.empty()) {
        std::string link = directory + "/COM" + std::to_string(port);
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
        // A port another program holds is listed as well: it is there, only busy.
        const std::string path = SerialDevicePath(port);
        if (!path.empty() && DeviceIsListed(path))
            ports.push_back(static_cast<unsigned>(port));
    }
    return true;
}
