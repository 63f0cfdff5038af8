#pragma once
// Which device a COM port number stands for on this machine.
//
// A link (or any file) named "COM<n>" in the ports folder wins: the port opens the
// path it names. The ports folder is "ports" beside the running executable unless a
// caller chose another one. Without such a link:
//   COM1  - COM32  -> /dev/ttyS0   - /dev/ttyS31
//   COM33 - COM64  -> /dev/ttyUSB0 - /dev/ttyUSB31
//   COM65 - COM96  -> /dev/ttyACM0 - /dev/ttyACM31
//   COM97 - COM255 -> only through a link

#include <string>

/// Device path for port `port` (1-255); empty for numbers outside that range and for
/// those that only a link can name when there is no such link.
std::string SerialDevicePath(int port);
/// The folder searched for COM<n> links.
std::string SerialPortsDirectory();
/// Chooses another ports folder for this process (tools and tests); empty restores the default.
void SetSerialPortsDirectory(const std::string& directory);
/// The folder of the system's stable names of serial devices, /dev/serial/by-id: one
/// link a device, named after its maker, model and serial number. Another one for this
/// process (tests); empty restores the system's.
std::string SerialByIdDirectory();
void SetSerialByIdDirectory(const std::string& directory);

/// What tells the device a port name reached from another device that takes the same
/// name later: a USB adapter plugged in after another was pulled out gets the first
/// one's /dev/ttyUSB name, and a pseudo-terminal made after another ended gets its
/// number.
struct SerialDeviceIdentity {
    /// What the ports folder's COM<n> link named; empty where the number has no link.
    std::string strLinkTarget;
    /// The link itself (its inode, and when it was made): one made anew, even with the
    /// same text, was pointed at whatever it leads to now on purpose.
    unsigned long long nLinkInode = 0;
    long long nLinkMadeNs = 0;
    /// The name stays with its device by itself (a /dev/serial/by-id or by-path name):
    /// whatever it reaches is the device it stands for.
    bool bStableName = false;
    /// The kernel's name of the device, "/dev/ttyUSB0".
    std::string strKernelName;
    /// Its /dev/serial/by-id name; empty where it has none (a built-in port, a
    /// pseudo-terminal, a system without udev).
    std::string strById;
    /// A device was there (a character device: a terminal); nothing else is told apart.
    bool bFound = false;
    /// Its device number (major and minor).
    unsigned long long nDevice = 0;
    /// A pseudo-terminal, and when it was made (its node's change time, in nanoseconds):
    /// a new one with the same number has the same device number, but not that time.
    bool bPseudoTerminal = false;
    long long nMadeNs = 0;
};

/// The identity of the device open on `fd`, reached through `path` (the port's link or
/// device path); with `fd` -1, of the device `path` leads to, without opening it.
SerialDeviceIdentity IdentifySerialDevice(const std::string& path, int fd = -1);
/// Empty when `now` is the device `held` names, or may stand for it (its link was
/// made anew since, or its name is a stable one); else what was found instead,
/// in words for the operator: "another device has the name /dev/ttyUSB0 now
/// (usb-Prolific_...), not the run's own (usb-FTDI_...)".
std::string OtherDeviceThan(const SerialDeviceIdentity& held, const SerialDeviceIdentity& now);
