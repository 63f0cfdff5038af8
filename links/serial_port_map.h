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

/// Device path for port `port` (1-255); empty for numbers outside that range.
std::string SerialDevicePath(int port);
/// The folder searched for COM<n> links.
std::string SerialPortsDirectory();
/// Chooses another ports folder for this process (tools and tests); empty restores the default.
void SetSerialPortsDirectory(const std::string& directory);
