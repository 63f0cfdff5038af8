#pragma once
// What the serial port tests of both platforms share: every byte value, and the error
// carried by the CSerialException a call throws.

#include "links/serial_port.h"

#include <gtest/gtest.h>

#include <string>

namespace serial_test {

/// Every byte value once, from 0 to 255.
inline std::string AllByteValues()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    return bytes;
}

/// Runs `body` and returns the error of the CSerialException it throws (released), or
/// fails. `check` looks at the exception first.
template <typename Body, typename Check>
unsigned ErrorThrownBy(Body body, Check check)
{
    try {
        body();
    } catch (CSerialException* e) {
        check(*e);
        const unsigned error = e->m_error;
        e->Delete();
        return error;
    }
    ADD_FAILURE() << "no CSerialException thrown";
    return 0;
}

template <typename Body>
unsigned ErrorThrownBy(Body body)
{
    return ErrorThrownBy(body, [](const CSerialException&) {});
}

}  // namespace serial_test
