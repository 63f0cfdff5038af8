#pragma once
// Texts the dialogs show and read back, the same in every window.

#include <string>
#include <string_view>

/// Reads a decimal integer the way the C library's atoi does: leading blanks skipped,
/// an optional sign, then digits up to the first other character; no digits give 0.
/// Numbers beyond the int range stop at INT_MAX or INT_MIN instead of overflowing.
int ParseDecimal(std::string_view text);

/// "Com <n>": one entry of the port list.
std::string PortEntryText(int nPort);
/// The port number of a port-list entry.
int PortOfEntry(std::string_view entry);

/// "Serial: Port <n>": a serial data source, as the main window describes it.
std::string SerialSourceText(int nPort);
/// "Port: <n>": a serial data source just chosen in the port dialog.
std::string ChosenSerialSourceText(int nPort);
/// "TCP/IP: <address>:<port>", built without a format, so an address is never read as one;
/// a control character in the address is shown (plat::PrintableText).
std::string TcpIpSourceText(std::string_view address, int nPort);

/// A minimum lap in milliseconds as its dialog shows it in seconds: "1.500", "0.000".
std::string MinLapSecondsText(int nMs);
/// What the minimum lap's dialog was given: seconds from 0 to 3600 with up to three
/// decimals, after a point or a comma, blanks around allowed; empty is 0 (off). False
/// for any other text.
bool ParseMinLapSeconds(std::string_view text, int& nMs);
