#pragma once
// Serial (COM) port: a numbered port opened with given line settings, read and
// written synchronously. The device behind a port number is found by the rule in
// serial_port_map.h.
//
// Threading contract: no lock of its own. It is safe to read on one thread and
// write on another only when both happen on different port objects; a port must not
// be closed while another thread is inside Read or Write on it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "links/link_failure.h"
#include "links/source_wait.h"

/// Fault of a serial port that was open or being configured. Thrown by pointer,
/// allocated with new; the catcher releases it with Delete().
class CSerialException {
public:
    explicit CSerialException(unsigned error, std::string device = {});
    virtual ~CSerialException() = default;

    /// Copies the system's text for the error into `buffer` (at most size-1 chars and
    /// a terminator). `helpContext`, when given, is set to 0. False when no text exists.
    virtual bool GetErrorMessage(char* buffer, unsigned size, unsigned* helpContext = nullptr) const;
    /// A line for people, such as "/dev/ttyUSB0: Permission denied".
    std::string Describe() const;
    /// Releases an exception caught by pointer.
    void Delete();

    unsigned m_error;  ///< errno value (Linux) or Win32 error code of the failing call
    std::string m_device;  ///< device path, when known
};

/// Raises a heap-allocated CSerialException for `error`, or errno (GetLastError() on
/// Windows) when it is 0.
[[noreturn]] void ThrowSerialException(unsigned error = 0, const std::string& device = {});

class CSerialPort {
public:
    enum SerialParity { ParityEven, ParityMark, ParityNone, ParityOdd, ParitySpace };
    enum SerialStopBits { StopBitsOne, StopBitsOnePointFive, StopBitsTwo };
    enum SerialFlowControl { FlowNone, FlowCtsRts, FlowCtsDtr, FlowDsrRts, FlowDsrDtr, FlowXonXoff };

    CSerialPort() = default;
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    /// False when the device cannot be opened (missing, busy, refused); no exception then.
    /// Throws CSerialException* when the line settings cannot be read or applied; the
    /// port then counts as open until Close. A port still open is closed first.
    bool Open(int port, unsigned baud, SerialParity parity, unsigned char dataBits, SerialStopBits stopBits,
              SerialFlowControl flow, bool overlapped = false);
    /// Releases the port; nothing when closed. On Linux it first lets written bytes
    /// leave (3 seconds at most) and restores the line settings found at Open; on
    /// Windows the driver sends what it holds by its own rules.
    void Close();
    bool IsOpen() const;
    /// Reads return at once with what is waiting. Throws on failure.
    void SetImmediateReads();
    /// One read of up to `count` bytes; 0 when nothing is waiting (after
    /// SetImmediateReads). Throws when the device failed or has gone away.
    std::size_t Read(void* buffer, std::size_t count);
    /// Writes up to `count` bytes and returns how many the line took: all of them, or
    /// fewer when the line gave no room for the rest within 3 seconds (held by flow
    /// control, a device that does not read) or failed after taking some. A caller
    /// that goes on from the first byte not taken sends no byte twice. Throws when the
    /// device failed or has gone before it took any byte.
    std::size_t Write(const void* buffer, std::size_t count);
    /// Waits up to `ms` (plat::kInfinite: no limit) until bytes are waiting or the device
    /// has failed or gone (Ready: the next Read tells which) or `stop`, a manual-reset
    /// event, is set. Linux: poll() on the descriptor beside the event's. Windows, on a
    /// port opened with the overlapped flag: an overlapped WaitCommEvent for EV_RXCHAR
    /// beside the event in one WaitForMultipleObjects; where the driver refuses that or
    /// ends it again and again with nothing to read, an overlapped read that waits for
    /// the first byte (its bytes are the next Read's, first), for as long as the port
    /// stays open. Unsupported for a port opened without the flag and where neither way
    /// waits. On the thread that reads the port.
    SourceWait WaitForBytes(plat::EventHandle stop, unsigned ms);

    /// The device path of the last Open, for messages.
    const std::string& DevicePath() const { return m_device; }
    /// Why the last Open returned false: the system's error code (errno on Linux,
    /// GetLastError() on Windows), for CSerialException(code).Describe(); 0 after an
    /// Open that did not return false, and after one that found another device
    /// (HoldToDevice).
    unsigned LastOpenError() const { return m_nOpenError; }
    /// The same as the kind of cause and the words for it; LinkCause::OtherDevice, and
    /// what was found instead, when another device had the port's name.
    LinkFailure LastOpenFailure() const;

    /// The device open now becomes the one its port number stands for: until
    /// ForgetDevice or an Open of another number, an Open of this number takes only that
    /// device again and refuses (false, LinkCause::OtherDevice) another one that got its
    /// name meanwhile, as a USB adapter plugged in after the first was pulled out gets
    /// its /dev/ttyUSB name, or a pseudo-terminal made after the first ended gets its
    /// number. A stable name (/dev/serial/by-id) and a ports link pointed elsewhere since
    /// take what they lead to: that was chosen. On Windows a COM number stays with its
    /// device by the system's own rules, and nothing is checked.
    void HoldToDevice();
    void ForgetDevice();

private:
#ifdef _WIN32
    using Handle = std::uintptr_t;  ///< a HANDLE's value
    static constexpr Handle kClosed = ~Handle{0};  ///< INVALID_HANDLE_VALUE
#else
    using Handle = int;  ///< a file descriptor
    static constexpr Handle kClosed = -1;
#endif
    Handle m_handle = kClosed;  ///< the open port; kClosed when closed
    bool m_overlapped = false;
    std::string m_device;
    unsigned m_nOpenError = 0;
    /// What the last Open found in place of the held device; empty when it did not.
    std::string m_strOtherDevice;
    /// Port number of the last Open.
    int m_nPort = 0;
    struct SavedLine;  ///< line settings to restore on close
    SavedLine* m_saved = nullptr;
    struct HeldDevice;  ///< the device HoldToDevice named, and its port number
    std::shared_ptr<HeldDevice> m_pHeld;
#ifdef _WIN32
    /// The overlapped blocks of a port opened with the overlapped flag: its reads and
    /// writes, and the WaitCommEvent that may still be under way between two waits.
    struct Overlapped;
    Overlapped* m_pOverlapped = nullptr;
    /// Ends a WaitCommEvent or a read still under way and frees the blocks, before the
    /// handle goes.
    void ReleaseOverlapped();
    /// The two ways WaitForBytes waits; Unsupported when the way does not wait here.
    SourceWait WaitForCommEvent(plat::EventHandle stop, unsigned ms, std::chrono::steady_clock::time_point start);
    SourceWait WaitWithRead(plat::EventHandle stop, unsigned ms, std::chrono::steady_clock::time_point start);
    /// True when no read that waits is under way (any that was has been collected).
    bool ReadAheadEnded();
#endif
};

/// Fills `ports` with the numbers 1-255 of the ports present, ascending, busy ones
/// included. Always true. The system's own device lists say which are there (Windows:
/// the ports the drivers registered under HARDWARE\DEVICEMAP\SERIALCOMM and the COM
/// names of the DOS device namespace; Linux: the terminals the kernel lists in sysfs
/// with a driver, and what the ports folder's links lead to); no port is opened, so a
/// port another program uses keeps its modem lines and a port whose device is off
/// cannot hold the caller up.
bool EnumerateSerialPorts(std::vector<unsigned>& ports);
