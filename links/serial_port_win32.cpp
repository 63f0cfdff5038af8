#include "links/serial_port.h"

#include "links/link_failure.h"

#include "platform/windows_api.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// A lap record is a few tens of bytes and a byte takes about 4 ms at 2400 baud, the
// slowest rate in use, so a line that is moving takes any write well within this. A
// line that gives no room for this long is held (flow control, a stalled device) and
// the caller must hear of it: the transmitter channel holds its lock across one write.
// The same bound as on Linux, kept by the driver's write time-out.
constexpr DWORD kWriteBoundMs = 3000;

HANDLE AsHandle(std::uintptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

std::string PortName(int port)
{
    char name[32];
    std::snprintf(name, sizeof(name), "\\\\.\\COM%d", port);
    return name;
}

HANDLE OpenPortHandle(const std::string& name, bool overlapped)
{
    // No sharing: while the bridge holds a port no other program can open it, and a
    // port another program holds cannot be opened here. The name is ASCII; the wide
    // call, as for every path, keeps the ANSI code page out of it.
    const std::wstring wide(name.begin(), name.end());
    return ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
}

void ApplyParity(DCB& dcb, CSerialPort::SerialParity parity)
{
    switch (parity) {
    case CSerialPort::ParityEven: dcb.Parity = EVENPARITY; break;
    case CSerialPort::ParityMark: dcb.Parity = MARKPARITY; break;
    case CSerialPort::ParityNone: dcb.Parity = NOPARITY; break;
    case CSerialPort::ParityOdd: dcb.Parity = ODDPARITY; break;
    case CSerialPort::ParitySpace: dcb.Parity = SPACEPARITY; break;
    default: break;  // the driver's parity stays
    }
}

void ApplyStopBits(DCB& dcb, CSerialPort::SerialStopBits stopBits)
{
    switch (stopBits) {
    case CSerialPort::StopBitsOne: dcb.StopBits = ONESTOPBIT; break;
    case CSerialPort::StopBitsOnePointFive: dcb.StopBits = ONE5STOPBITS; break;
    case CSerialPort::StopBitsTwo: dcb.StopBits = TWOSTOPBITS; break;
    default: break;
    }
}

// One row per SerialFlowControl value, in its order: the DCB flags each sets. A DTR or
// RTS mode of kKeep, and every flag a row does not name, keeps the driver's value; with
// no flow control DTR and RTS stay in the modes the driver had.
constexpr int kKeep = -1;

struct FlowRow {
    bool ctsOut;
    bool dsrOut;
    int dtrControl;
    int rtsControl;
    bool xonXoff;
};

constexpr FlowRow kFlowRows[] = {
    {false, false, kKeep, kKeep, false},  // FlowNone
    {true, false, kKeep, RTS_CONTROL_HANDSHAKE, false},  // FlowCtsRts
    {true, false, DTR_CONTROL_HANDSHAKE, kKeep, false},  // FlowCtsDtr
    {false, true, kKeep, RTS_CONTROL_HANDSHAKE, false},  // FlowDsrRts
    {false, true, DTR_CONTROL_HANDSHAKE, kKeep, false},  // FlowDsrDtr
    {false, false, kKeep, kKeep, true},  // FlowXonXoff
};

void ApplyFlowControl(DCB& dcb, CSerialPort::SerialFlowControl flow)
{
    const int index = static_cast<int>(flow);
    if (index < 0 || index >= static_cast<int>(sizeof(kFlowRows) / sizeof(kFlowRows[0])))
        return;
    const FlowRow& row = kFlowRows[index];
    dcb.fOutxCtsFlow = row.ctsOut;
    dcb.fOutxDsrFlow = row.dsrOut;
    if (row.dtrControl != kKeep)
        dcb.fDtrControl = static_cast<DWORD>(row.dtrControl);
    if (row.rtsControl != kKeep)
        dcb.fRtsControl = static_cast<DWORD>(row.rtsControl);
    dcb.fOutX = row.xonXoff;
    dcb.fInX = row.xonXoff;
    if (row.xonXoff) {
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        dcb.XonLim = 100;
        dcb.XoffLim = 100;
    }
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
    char* text = nullptr;
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, m_error, LANG_SYSTEM_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        buffer[0] = '\0';
        return false;
    }
    ::lstrcpynA(buffer, text, static_cast<int>(size));
    ::LocalFree(text);
    return true;
}

LinkCause SerialCause(unsigned error)
{
    switch (error) {
    case ERROR_SUCCESS: return LinkCause::None;
    // A COM port is opened by one program at a time: another one holding it is the usual
    // reason for this code.
    case ERROR_ACCESS_DENIED: return LinkCause::AccessDenied;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_UNIT:
    case ERROR_INVALID_NAME: return LinkCause::NoDevice;
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY: return LinkCause::InUse;
    // A USB adapter pulled out while open: its handle answers with these.
    case ERROR_GEN_FAILURE:
    case ERROR_BAD_COMMAND:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_INVALID_HANDLE: return LinkCause::DeviceGone;
    default: return LinkCause::Other;
    }
}

void ThrowSerialException(unsigned error, const std::string& device)
{
    if (error == 0)
        error = ::GetLastError();
    // A fault with no recorded cause must still read as a fault.
    if (error == 0)
        error = ERROR_GEN_FAILURE;
    throw new CSerialException(error, device);
}

// ---------------------------------------------------------------------------
// CSerialPort

struct CSerialPort::SavedLine {};
struct CSerialPort::HeldDevice {};

struct CSerialPort::Overlapped {
    /// Reads and writes, one at a time, each waited for to its end.
    OVERLAPPED io{};
    /// The WaitCommEvent; it may still be under way when a wait ends on its time or on
    /// the stop event, and is taken up by the next wait.
    OVERLAPPED wait{};
    DWORD mask = 0;
    bool bPending = false;
    bool bMaskSet = false;

    Overlapped()
    {
        io.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        wait.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;
    ~Overlapped()
    {
        if (io.hEvent != nullptr)
            ::CloseHandle(io.hEvent);
        if (wait.hEvent != nullptr)
            ::CloseHandle(wait.hEvent);
    }
    bool Usable() const { return io.hEvent != nullptr && wait.hEvent != nullptr; }
};

namespace {

// One transfer on an overlapped handle, waited for to its end (the port's time-outs
// end it), with the count the driver moved. The result and GetLastError() are as a
// synchronous ReadFile's or WriteFile's would be.
template <class Transfer>
BOOL TransferToEnd(HANDLE handle, OVERLAPPED& io, DWORD& moved, Transfer transfer)
{
    moved = 0;
    ::ResetEvent(io.hEvent);
    io.Offset = io.OffsetHigh = 0;
    if (!transfer(&io) && ::GetLastError() != ERROR_IO_PENDING)
        return FALSE;
    return ::GetOverlappedResult(handle, &io, &moved, TRUE);
}

}  // namespace

// Windows gives every device a COM number of its own and keeps it for that device
// (the COM name arbiter), so another adapter plugged in gets another number: a number
// that opens again reaches the same device.
void CSerialPort::HoldToDevice()
{
}

void CSerialPort::ForgetDevice()
{
}

CSerialPort::~CSerialPort()
{
    Close();
}

bool CSerialPort::IsOpen() const
{
    return m_handle != kClosed;
}

bool CSerialPort::Open(int port, unsigned baud, SerialParity parity, unsigned char dataBits, SerialStopBits stopBits,
                       SerialFlowControl flow, bool overlapped)
{
    // A handle still held here would leak and keep the port busy for good (no other
    // opener can share it), so a second Open releases the first.
    Close();

    m_nPort = port;
    m_strOtherDevice.clear();
    const std::string name = PortName(port);
    m_device = name.substr(4);  // "COM<n>", for the caller's messages
    m_nOpenError = 0;
    const HANDLE handle = OpenPortHandle(name, overlapped);
    if (handle == INVALID_HANDLE_VALUE) {
        m_nOpenError = ::GetLastError();
        return false;
    }
    m_handle = reinterpret_cast<std::uintptr_t>(handle);
    m_overlapped = overlapped;
    if (overlapped) {
        m_pOverlapped = new Overlapped;
        if (!m_pOverlapped->Usable())
            ThrowSerialException(0, m_device);
    }

    DCB dcb;
    std::memset(&dcb, 0, sizeof(dcb));
    dcb.DCBlength = sizeof(dcb);
    if (!::GetCommState(handle, &dcb))
        ThrowSerialException(0, m_device);
    dcb.BaudRate = baud;
    ApplyParity(dcb, parity);
    dcb.ByteSize = dataBits;
    ApplyStopBits(dcb, stopBits);
    dcb.fDsrSensitivity = FALSE;
    ApplyFlowControl(dcb, flow);
    if (!::SetCommState(handle, &dcb))
        ThrowSerialException(0, m_device);

    // Writes must end: the driver's write time-outs may be none at all (a write to a
    // held line would then wait for ever). The read time-outs stay as the driver
    // holds them until SetImmediateReads.
    COMMTIMEOUTS timeouts;
    if (!::GetCommTimeouts(handle, &timeouts))
        ThrowSerialException(0, m_device);
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = kWriteBoundMs;
    if (!::SetCommTimeouts(handle, &timeouts))
        ThrowSerialException(0, m_device);
    return true;
}

void CSerialPort::Close()
{
    if (m_handle == kClosed)
        return;
    ReleaseOverlapped();
    // The driver sends what it still holds before the handle goes, within the write
    // time-out set at Open.
    ::CloseHandle(AsHandle(m_handle));
    m_handle = kClosed;
    m_overlapped = false;
    delete m_saved;
    m_saved = nullptr;
}

void CSerialPort::SetImmediateReads()
{
    if (m_handle == kClosed)
        ThrowSerialException(ERROR_INVALID_HANDLE, m_device);
    // A read returns at once with what is waiting. Writes keep their bound.
    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = kWriteBoundMs;
    if (!::SetCommTimeouts(AsHandle(m_handle), &timeouts))
        ThrowSerialException(0, m_device);
}

std::size_t CSerialPort::Read(void* buffer, std::size_t count)
{
    // The closed value is also the process's own pseudo-handle: never pass it on.
    if (m_handle == kClosed)
        ThrowSerialException(ERROR_INVALID_HANDLE, m_device);
    if (count > MAXDWORD)
        count = MAXDWORD;
    DWORD got = 0;
    const HANDLE handle = AsHandle(m_handle);
    if (m_pOverlapped != nullptr) {
        // Only what is waiting is asked for: an overlapped read that a driver let wait
        // for more (one that does not keep the read-at-once time-outs for overlapped
        // reads) would hold the reader deaf to its stop request.
        DWORD lineErrors = 0;
        COMSTAT status{};
        if (::ClearCommError(handle, &lineErrors, &status) && static_cast<std::size_t>(status.cbInQue) < count)
            count = status.cbInQue;
        if (count == 0)
            return 0;
    }
    const BOOL done = m_pOverlapped != nullptr
                          ? TransferToEnd(handle, m_pOverlapped->io, got,
                                          [&](OVERLAPPED* io) {
                                              return ::ReadFile(handle, buffer, static_cast<DWORD>(count), nullptr, io);
                                          })
                          : ::ReadFile(handle, buffer, static_cast<DWORD>(count), &got, nullptr);
    if (done)
        return got;
    const DWORD error = ::GetLastError();
    // A driver set to abort on a line error (framing, parity, overrun) fails every
    // transfer until the error is cleared; the bytes in error are gone either way, and
    // the next read goes on with what follows. A device that has gone cannot be
    // cleared and is reported.
    if (error == ERROR_OPERATION_ABORTED) {
        DWORD lineErrors = 0;
        if (::ClearCommError(AsHandle(m_handle), &lineErrors, nullptr) && lineErrors != 0)
            return 0;
    }
    ThrowSerialException(error, m_device);
}

std::size_t CSerialPort::Write(const void* buffer, std::size_t count)
{
    if (m_handle == kClosed)
        ThrowSerialException(ERROR_INVALID_HANDLE, m_device);
    if (count > MAXDWORD)
        count = MAXDWORD;
    // One synchronous write, which the write time-out ends: a line without room for
    // that long hands back what it took, and the caller goes on from the first byte
    // not taken, so no byte is sent twice and no record is cut short on the wire.
    DWORD written = 0;
    const HANDLE handle = AsHandle(m_handle);
    const BOOL done =
        m_pOverlapped != nullptr ? TransferToEnd(
            handle, m_pOverlapped->io, written,
            [&](OVERLAPPED* io) { return ::WriteFile(handle, buffer, static_cast<DWORD>(count), nullptr, io); })
                                 : ::WriteFile(handle, buffer, static_cast<DWORD>(count), &written, nullptr);
    if (done)
        return written;
    const DWORD error = ::GetLastError();
    // What the line took is the caller's to know; the next write raises.
    if (written > 0)
        return written;
    if (error == ERROR_OPERATION_ABORTED) {
        DWORD lineErrors = 0;
        if (::ClearCommError(AsHandle(m_handle), &lineErrors, nullptr) && lineErrors != 0)
            return 0;
    }
    ThrowSerialException(error, m_device);
}

SourceWait CSerialPort::WaitForBytes(plat::EventHandle stop, unsigned ms)
{
    // A closed port has nothing to wait for: the read reports it.
    if (m_handle == kClosed)
        return SourceWait::Ready;
    // WaitCommEvent on a handle opened without overlapped I/O would hold the thread
    // until a byte came, deaf to the stop request.
    if (m_pOverlapped == nullptr)
        return SourceWait::Unsupported;
    const HANDLE handle = AsHandle(m_handle);
    Overlapped& o = *m_pOverlapped;
    // A failure of a device that has gone is the read's to report; any other refusal
    // means this driver does not wait this way.
    const auto refused = [] {
        return SerialCause(::GetLastError()) == LinkCause::DeviceGone ? SourceWait::Ready : SourceWait::Unsupported;
    };
    if (!o.bMaskSet) {
        if (!::SetCommMask(handle, EV_RXCHAR))
            return refused();
        o.bMaskSet = true;
    }
    if (!o.bPending) {
        ::ResetEvent(o.wait.hEvent);
        o.mask = 0;
        if (::WaitCommEvent(handle, &o.mask, &o.wait))
            return SourceWait::Ready;
        if (::GetLastError() != ERROR_IO_PENDING)
            return refused();
        o.bPending = true;
    }
    // EV_RXCHAR is about bytes that come while the wait is armed: those that came
    // before it (between the last read and now) are looked for here.
    DWORD lineErrors = 0;
    COMSTAT status{};
    if (::ClearCommError(handle, &lineErrors, &status) && status.cbInQue > 0)
        return SourceWait::Ready;
    const SourceWait result = WaitForHandleOrStop(o.wait.hEvent, stop, ms);
    if (result == SourceWait::Ready) {
        DWORD unused = 0;
        ::GetOverlappedResult(handle, &o.wait, &unused, FALSE);
        o.bPending = false;
    }
    return result;
}

void CSerialPort::ReleaseOverlapped()
{
    if (m_pOverlapped == nullptr)
        return;
    Overlapped* o = m_pOverlapped;
    m_pOverlapped = nullptr;
    if (o->bPending) {
        // The driver writes into the block when the wait ends, so it is freed only once
        // the wait has been seen to end; one that a driver never ends is left to the
        // process rather than freed under it.
        const HANDLE handle = AsHandle(m_handle);
        ::CancelIoEx(handle, &o->wait);
        DWORD unused = 0;
        if (::WaitForSingleObject(o->wait.hEvent, 1000) != WAIT_OBJECT_0
            || (!::GetOverlappedResult(handle, &o->wait, &unused, FALSE) && ::GetLastError() == ERROR_IO_INCOMPLETE))
            return;
    }
    delete o;
}

namespace {

// The number of a port name "COM<n>" (any letter case), 0 for anything else and for
// numbers outside 1-255.
unsigned ComNumber(const char* name, std::size_t length)
{
    if (length < 4 || length > 6 || _strnicmp(name, "COM", 3) != 0)
        return 0;
    unsigned number = 0;
    for (std::size_t i = 3; i < length; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        number = number * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return number >= 1 && number <= 255 && name[3] != '0' ? number : 0;
}

// Every port driver registers its ports here as they arrive and removes them as they
// go: value name the device, data "COM<n>".
void AddRegisteredPorts(std::vector<bool>& present)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key)
        != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD nameLength = sizeof(name);
        char data[64];
        DWORD dataLength = sizeof(data);
        DWORD type = 0;
        const LONG result =
            ::RegEnumValueA(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataLength);
        if (result == ERROR_MORE_DATA)
            continue;  // too long for a port name: not one
        if (result != ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        // The stored text may or may not end in its terminator.
        const std::size_t length = strnlen(data, dataLength);
        present[ComNumber(data, length)] = true;
    }
    ::RegCloseKey(key);
}

// The names "\\.\COM<n>" is resolved through: they also hold a port whose driver did
// not register it above.
void AddDosDevicePorts(std::vector<bool>& present)
{
    std::vector<char> names(16 * 1024);
    DWORD length = 0;
    while ((length = ::QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()))) == 0) {
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || names.size() >= 4 * 1024 * 1024)
            return;
        names.resize(names.size() * 2);
    }
    // One name after the other, each with its terminator.
    const char* const end = names.data() + length;
    for (const char* name = names.data(); name < end && *name != '\0';) {
        const std::size_t nameLength = strnlen(name, static_cast<std::size_t>(end - name));
        present[ComNumber(name, nameLength)] = true;
        name += nameLength + 1;
    }
}

}  // namespace

bool EnumerateSerialPorts(std::vector<unsigned>& ports)
{
    ports.clear();
    // Index 0 collects every name that is no port.
    std::vector<bool> present(256, false);
    AddRegisteredPorts(present);
    AddDosDevicePorts(present);
    for (unsigned number = 1; number <= 255; ++number) {
        if (present[number])
            ports.push_back(number);
    }
    return true;
}
