#pragma once
// A COM port for a Windows test program under Wine: a Linux pty that the test runner
// (cmake/wine-run.sh, asked through VAVI_WINE_COM_PORTS) publishes as COM<n> in the Wine
// prefix while the test is connected to its far end, a loopback TCP port listed in
// VAVI_COM_PORTS. The test plays the device through that connection: what it sends
// there arrives on COM<n>, what is written to COM<n> arrives there, and closing it hangs
// the line up and takes COM<n> away.

#include "loopback.h"

#include <string>

namespace test_support {

class PublishedComPort {
public:
    /// Connects to the far end of COM<number>. Why() says what failed when it could not.
    explicit PublishedComPort(int number);
    ~PublishedComPort();
    PublishedComPort(const PublishedComPort&) = delete;
    PublishedComPort& operator=(const PublishedComPort&) = delete;

    bool Ready() const { return m_farEnd != kNoSocket; }
    const std::string& Why() const { return m_why; }
    int Number() const { return m_number; }
    /// The device's side of the line.
    Socket FarEnd() const { return m_farEnd; }
    /// Up to `count` bytes that arrived from the port within the wait.
    std::string Receive(std::size_t count, int timeoutMs = 10000);
    /// Ends the far end: the line hangs up.
    void HangUp();

private:
    int m_number;
    Socket m_farEnd = kNoSocket;
    std::string m_why;
};

}  // namespace test_support

/// Skips the current case unless COM<number> is published; declares `port`.
#define REQUIRE_PUBLISHED_COM_PORT(port, number)                                                                       \
    ::test_support::PublishedComPort port(number);                                                                     \
    if (!(port).Ready())                                                                                               \
    GTEST_SKIP() << (port).Why()
