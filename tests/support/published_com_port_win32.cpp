#include "published_com_port.h"

#include "platform/windows_api.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace test_support {

namespace {

// "21:40001 22:40002": the TCP port of COM<number>'s far end, 0 when not listed.
int FarEndPort(int number)
{
    const char* list = std::getenv("VAVI_COM_PORTS");
    if (list == nullptr)
        return 0;
    std::istringstream entries(list);
    std::string entry;
    while (entries >> entry) {
        const std::size_t colon = entry.find(':');
        if (colon != std::string::npos && std::atoi(entry.substr(0, colon).c_str()) == number)
            return std::atoi(entry.c_str() + colon + 1);
    }
    return 0;
}

}  // namespace

PublishedComPort::PublishedComPort(int number) : m_number(number)
{
    const int tcp = FarEndPort(number);
    if (tcp == 0) {
        m_why =
            "COM" + std::to_string(number) + " is not published (run under cmake/wine-run.sh with VAVI_WINE_COM_PORTS)";
        return;
    }
    // Between two cases the runner publishes a fresh pty; until then the port refuses.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((m_farEnd = ConnectLoopback(static_cast<std::uint16_t>(tcp))) == kNoSocket) {
        if (std::chrono::steady_clock::now() >= deadline) {
            m_why = "the far end of COM" + std::to_string(number) + " did not answer";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The runner publishes the line once it has taken the connection.
    const std::string name = "COM" + std::to_string(number);
    const std::wstring device = L"\\\\.\\" + std::wstring(name.begin(), name.end());
    for (;;) {
        const HANDLE probe =
            ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
            ::CloseHandle(probe);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            m_why = name + " was not published";
            HangUp();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

PublishedComPort::~PublishedComPort()
{
    HangUp();
}

std::string PublishedComPort::Receive(std::size_t count, int timeoutMs)
{
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (got.size() < count && m_farEnd != kNoSocket) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !Readable(m_farEnd, static_cast<int>(left)))
            break;
        const std::size_t want = count - got.size() < sizeof(buffer) ? count - got.size() : sizeof(buffer);
        const int n = ReceiveSome(m_farEnd, buffer, want);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

void PublishedComPort::HangUp()
{
    CloseSocket(m_farEnd);
    m_farEnd = kNoSocket;
}

}  // namespace test_support
