#include "links/serial_port.h"

#include "links/link_failure.h"

#include "platform/windows_api.h"

#include <algorithm>
#include <chrono>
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

// The read that waits for a source's first byte (CSerialPort::WaitForBytes) ends empty
// after this long and is made again: a driver that ignored its cancel would still end it
// on this time, so the port's block and buffer can be freed at Close.
constexpr DWORD kReadWaitMs = 1000;
// A way of waiting that ends this many times in a row with nothing to read, one wait
// right after the other, does not wait on this driver. A real driver ends at most one
// wait so for bytes the last read took already (the event was recorded when they came).
constexpr int kEmptyWaitsInARow = 3;
// What the waiting read asks for: one byte. Every driver ends such a read when its byte
// comes, whatever it makes of the time-outs (Wine keeps a read pending until it has its
// whole count), and the bytes behind it wait in the driver's buffer for the Read that
// hands the one byte out.
constexpr std::size_t kReadAheadBytes = 1;

using Clock = std::chrono::steady_clock;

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
    /// How WaitForBytes waits on this port: WaitCommEvent first; the read that waits for
    /// the first byte where the driver refuses that or ends it with nothing to read; a
    /// look on a timer (Unsupported) where neither waits.
    enum class Way { CommEvent, Read, None };

    /// Reads and writes, one at a time, each waited for to its end.
    OVERLAPPED io{};
    /// The WaitCommEvent; it may still be under way when a wait ends on its time or on
    /// the stop event, and is taken up by the next wait.
    OVERLAPPED wait{};
    DWORD mask = 0;
    bool bPending = false;
    bool bMaskSet = false;
    Way way = Way::CommEvent;

    /// The read that waits (Way::Read), into `ahead`; like the WaitCommEvent it may stay
    /// under way from one wait to the next. Its bytes go out with the next Read, before
    /// any the driver holds.
    OVERLAPPED aheadIo{};
    bool bAheadPending = false;
    Clock::time_point aheadSince;
    /// How the read that waits failed; the next Read reports it.
    DWORD aheadError = 0;
    DWORD aheadGot = 0;
    DWORD aheadTaken = 0;
    /// The port's read time-outs are the waiting read's (set once, until SetImmediateReads).
    bool bWaitTimeouts = false;
    unsigned char ahead[kReadAheadBytes] = {};

    Overlapped()
    {
        io.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        wait.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        aheadIo.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;
    ~Overlapped()
    {
        for (const HANDLE event : {io.hEvent, wait.hEvent, aheadIo.hEvent})
            if (event != nullptr)
                ::CloseHandle(event);
    }
    bool Usable() const { return io.hEvent != nullptr && wait.hEvent != nullptr && aheadIo.hEvent != nullptr; }
    bool HasAhead() const { return aheadTaken < aheadGot || aheadError != 0; }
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

// Whether the driver holds bytes not yet read. Clears a line error on the way.
bool BytesWaiting(HANDLE handle)
{
    DWORD lineErrors = 0;
    COMSTAT status{};
    return ::ClearCommError(handle, &lineErrors, &status) && status.cbInQue > 0;
}

// A transfer that failed with `error` only because a driver set to abort on a line
// error (framing, parity, overrun) fails every transfer until the error is cleared: the
// bytes in error are gone either way, and the next transfer goes on with what follows.
// A device that has gone cannot be cleared.
bool LineErrorCleared(HANDLE handle, DWORD error)
{
    DWORD lineErrors = 0;
    return error == ERROR_OPERATION_ABORTED && ::ClearCommError(handle, &lineErrors, nullptr) && lineErrors != 0;
}

// The time left of a wait of `ms` (plat::kInfinite: no limit) that began at `start`.
unsigned MsLeft(unsigned ms, Clock::time_point start)
{
    if (ms == plat::kInfinite)
        return ms;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return spent >= static_cast<long long>(ms) ? 0 : ms - static_cast<unsigned>(spent);
}

// Cancels an operation under way on `io` and waits for it to end, since the driver
// writes into its block (and a read into its buffer) until then: true once it has. A
// driver that ignores the cancel still ends a read on its time-out; one that ends
// nothing within `boundMs` leaves the block to the process rather than freed under it.
bool EndPending(HANDLE handle, OVERLAPPED& io, DWORD boundMs)
{
    ::CancelIoEx(handle, &io);
    if (::WaitForSingleObject(io.hEvent, boundMs) != WAIT_OBJECT_0)
        return false;
    DWORD unused = 0;
    return ::GetOverlappedResult(handle, &io, &unused, TRUE) || ::GetLastError() != ERROR_IO_INCOMPLETE;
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
    if (m_pOverlapped != nullptr)
        m_pOverlapped->bWaitTimeouts = false;
}

bool CSerialPort::ReadAheadEnded()
{
    Overlapped& o = *m_pOverlapped;
    if (!o.bAheadPending)
        return true;
    DWORD got = 0;
    if (::GetOverlappedResult(AsHandle(m_handle), &o.aheadIo, &got, FALSE)) {
        o.aheadGot = got;
    } else {
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return false;
        o.aheadGot = 0;
        o.aheadError = error;
    }
    o.aheadTaken = 0;
    o.bAheadPending = false;
    return true;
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
    std::size_t given = 0;
    if (m_pOverlapped != nullptr) {
        Overlapped& o = *m_pOverlapped;
        // A read that waits takes whatever comes first; a read beside it could take
        // later bytes before it hands its own out, so none is made until it has ended.
        if (!ReadAheadEnded())
            return 0;
        if (o.aheadError != 0) {
            const DWORD error = o.aheadError;
            o.aheadError = 0;
            if (LineErrorCleared(handle, error))
                return 0;
            ThrowSerialException(error, m_device);
        }
        given = std::min<std::size_t>(count, o.aheadGot - o.aheadTaken);
        std::memcpy(buffer, o.ahead + o.aheadTaken, given);
        o.aheadTaken += static_cast<DWORD>(given);
        buffer = static_cast<unsigned char*>(buffer) + given;
        count -= given;
        // Only what is waiting is asked for: an overlapped read that a driver let wait
        // for more (one that does not keep the read-at-once time-outs for overlapped
        // reads, or the waiting read's time-outs) would hold the reader deaf to its stop
        // request.
        DWORD lineErrors = 0;
        COMSTAT status{};
        if (::ClearCommError(handle, &lineErrors, &status) && static_cast<std::size_t>(status.cbInQue) < count)
            count = status.cbInQue;
        if (count == 0)
            return given;
    }
    const BOOL done = m_pOverlapped != nullptr
                          ? TransferToEnd(handle, m_pOverlapped->io, got,
                                          [&](OVERLAPPED* io) {
                                              return ::ReadFile(handle, buffer, static_cast<DWORD>(count), nullptr, io);
                                          })
                          : ::ReadFile(handle, buffer, static_cast<DWORD>(count), &got, nullptr);
    if (done)
        return given + got;
    const DWORD error = ::GetLastError();
    // The bytes in hand are the caller's; a fault that stays fails the next read.
    if (given > 0 || LineErrorCleared(handle, error))
        return given;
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
    if (LineErrorCleared(handle, error))
        return 0;
    ThrowSerialException(error, m_device);
}

namespace {

// A failure of a device that has gone is the read's to report; any other refusal
// means this driver does not wait this way.
SourceWait Refused()
{
    return SerialCause(::GetLastError()) == LinkCause::DeviceGone ? SourceWait::Ready : SourceWait::Unsupported;
}

}  // namespace

SourceWait CSerialPort::WaitForBytes(plat::EventHandle stop, unsigned ms)
{
    // A closed port has nothing to wait for: the read reports it.
    if (m_handle == kClosed)
        return SourceWait::Ready;
    // WaitCommEvent or a read on a handle opened without overlapped I/O would hold the
    // thread until a byte came, deaf to the stop request.
    if (m_pOverlapped == nullptr)
        return SourceWait::Unsupported;
    Overlapped& o = *m_pOverlapped;
    const Clock::time_point start = Clock::now();
    // Each way is given up for good (until the port is opened again) once it proved not
    // to wait, and the next is tried in the same call.
    if (o.way == Overlapped::Way::CommEvent) {
        const SourceWait got = WaitForCommEvent(stop, ms, start);
        if (got != SourceWait::Unsupported)
            return got;
        o.way = Overlapped::Way::Read;
    }
    if (o.way == Overlapped::Way::Read) {
        const SourceWait got = WaitWithRead(stop, ms, start);
        if (got != SourceWait::Unsupported)
            return got;
        o.way = Overlapped::Way::None;
    }
    return SourceWait::Unsupported;
}

SourceWait CSerialPort::WaitForCommEvent(plat::EventHandle stop, unsigned ms, Clock::time_point start)
{
    const HANDLE handle = AsHandle(m_handle);
    Overlapped& o = *m_pOverlapped;
    if (!o.bMaskSet) {
        if (!::SetCommMask(handle, EV_RXCHAR))
            return Refused();
        o.bMaskSet = true;
    }
    for (int empty = 0; empty < kEmptyWaitsInARow; ++empty) {
        if (!o.bPending) {
            ::ResetEvent(o.wait.hEvent);
            o.mask = 0;
            if (!::WaitCommEvent(handle, &o.mask, &o.wait)) {
                if (::GetLastError() != ERROR_IO_PENDING)
                    return Refused();
                o.bPending = true;
            }
        }
        // EV_RXCHAR is about bytes that come while the wait is armed: those that came
        // before it (between the last read and now) are looked for here.
        if (BytesWaiting(handle))
            return SourceWait::Ready;
        if (o.bPending) {
            const SourceWait result = WaitForHandleOrStop(o.wait.hEvent, stop, MsLeft(ms, start));
            if (result != SourceWait::Ready)
                return result;
            DWORD unused = 0;
            ::GetOverlappedResult(handle, &o.wait, &unused, FALSE);
            o.bPending = false;
            if (BytesWaiting(handle))
                return SourceWait::Ready;
        }
        // Ended with nothing to read, or failed (Wine ends it at once so, with
        // ERROR_OPERATION_ABORTED): armed again at once. A driver that recorded the event
        // for bytes already read ends one wait so, never the next one too; a device that
        // has gone refuses the next wait, or the read.
    }
    return SourceWait::Unsupported;
}

SourceWait CSerialPort::WaitWithRead(plat::EventHandle stop, unsigned ms, Clock::time_point start)
{
    const HANDLE handle = AsHandle(m_handle);
    Overlapped& o = *m_pOverlapped;
    if (o.HasAhead())
        return SourceWait::Ready;
    if (!o.bWaitTimeouts) {
        // A read returns at once with what is waiting, else as soon as a byte comes, else
        // empty after kReadWaitMs. The reads of what is waiting (Read) return at once
        // with these too; the write bound stays.
        COMMTIMEOUTS timeouts;
        if (!::GetCommTimeouts(handle, &timeouts))
            return Refused();
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = kReadWaitMs;
        if (!::SetCommTimeouts(handle, &timeouts))
            return Refused();
        o.bWaitTimeouts = true;
    }
    for (int empty = 0; empty < kEmptyWaitsInARow;) {
        if (!o.bAheadPending) {
            // What is waiting already is the next Read's: no read is made for it.
            if (BytesWaiting(handle))
                return SourceWait::Ready;
            ::ResetEvent(o.aheadIo.hEvent);
            o.aheadIo.Offset = o.aheadIo.OffsetHigh = 0;
            o.aheadSince = Clock::now();
            if (!::ReadFile(handle, o.ahead, static_cast<DWORD>(sizeof o.ahead), nullptr, &o.aheadIo)
                && ::GetLastError() != ERROR_IO_PENDING)
                return Refused();
            o.bAheadPending = true;
        }
        if (!ReadAheadEnded()) {
            const SourceWait result = WaitForHandleOrStop(o.aheadIo.hEvent, stop, MsLeft(ms, start));
            if (result != SourceWait::Ready)
                return result;
            // Signalled with the read still under way: no wait either.
            if (!ReadAheadEnded()) {
                ++empty;
                continue;
            }
        }
        if (o.HasAhead())
            return SourceWait::Ready;
        // Ended empty: on its time, and made again; or at once, which is no wait.
        if (Clock::now() - o.aheadSince < std::chrono::milliseconds(kReadWaitMs / 2))
            ++empty;
        else
            empty = 0;
    }
    return SourceWait::Unsupported;
}

void CSerialPort::ReleaseOverlapped()
{
    if (m_pOverlapped == nullptr)
        return;
    Overlapped* o = m_pOverlapped;
    m_pOverlapped = nullptr;
    const HANDLE handle = AsHandle(m_handle);
    // The driver writes into the blocks (and the waiting read into its buffer) until
    // their operations end, so they are freed only once both have been seen to end.
    bool ended = true;
    if (o->bPending)
        ended = EndPending(handle, o->wait, 1000);
    if (o->bAheadPending)
        ended = EndPending(handle, o->aheadIo, kReadWaitMs + 1000) && ended;
    if (ended)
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
