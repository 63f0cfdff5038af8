#include "links/serial_port.h"

#include "links/link_failure.h"

#include <cstdio>
#include <cstring>
#include <utility>

// The parts of CSerialException that are the same on every platform; the system's
// text for an error (GetErrorMessage) and ThrowSerialException are each platform's own.

CSerialException::CSerialException(unsigned error, std::string device) : m_error(error), m_device(std::move(device))
{
}

std::string CSerialException::Describe() const
{
    char text[256];
    if (!GetErrorMessage(text, sizeof(text)))
        std::snprintf(text, sizeof(text), "error %u", m_error);
    // Windows' texts end in a line break.
    std::size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' '))
        text[--length] = '\0';
    return m_device.empty() ? std::string(text) : m_device + ": " + text;
}

void CSerialException::Delete()
{
    delete this;
}

LinkFailure SerialFailure(unsigned error)
{
    LinkFailure failure;
    failure.cause = SerialCause(error);
    failure.strReason = CSerialException(error).Describe();
    return failure;
}

LinkFailure CSerialPort::LastOpenFailure() const
{
    if (!m_strOtherDevice.empty())
        return {LinkCause::OtherDevice, m_strOtherDevice};
    return SerialFailure(m_nOpenError);
}
