#include "links/tcp_client.h"

#include "links/tcp_rules.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>

namespace {

/// SOCK_STREAM on every system: the only type keepalive means anything for.
constexpr int kStreamSocket = 1;

}  // namespace

CTcpClient::~CTcpClient()
{
    if (IsConnected()) {
        Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool CTcpClient::Connect(const char* host, const char* port, int socketType, const GiveUp& giveUp)
{
    if (IsConnected()) {
        m_failure = {LinkCause::Other, "already connected"};
        return false;
    }
    m_failure = {};
    if (host == nullptr || port == nullptr) {
        m_failure = {LinkCause::AddressNotSet, "address not set"};
        return false;
    }

    // Refused before any socket exists: names, loose forms and the addresses that
    // reach no decoder (tcp_rules.h).
    std::uint32_t address = 0;
    if (!ParseDecoderAddress(host, address)) {
        const std::string text = host;
        m_failure = {LinkCause::AddressNotSet,
                     text.empty() || text == "0.0.0.0" ? "address not set" : "not an address a decoder can have"};
        return false;
    }

    // The caller still waits for the outcome, but never longer than the bound: the
    // socket connects without blocking and the wait for it is ours.
    const unsigned boundMs = TcpConnectBoundMs();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    // Asked once per look, as the caller expects; its last answer says why the connect ended.
    bool gaveUp = false;
    const GiveUp looked = giveUp ? GiveUp([&] { return gaveUp = giveUp(); }) : GiveUp();
    m_socket = ConnectSocket(address, ParseDecoderPort(port), socketType, deadline, looked);
    if (IsConnected() && socketType == kStreamSocket)
        SetSocketKeepAlive(m_socket, m_keepAlive);
    if (!IsConnected()) {
        // The system's reason is read first, before the clock is looked at.
        const LinkFailure systemFailure = ConnectFailure();
        if (gaveUp)
            m_failure = {LinkCause::Other, "connect given up"};
        else if (std::chrono::steady_clock::now() >= deadline)
            m_failure = {LinkCause::NoAnswer, "no answer within " + std::to_string((boundMs + 999) / 1000) + " s"};
        else
            m_failure = systemFailure;
    }
    return IsConnected();
}

long long CTcpClient::NextConnectWaitMs(std::chrono::steady_clock::time_point deadline, const GiveUp& giveUp)
{
    if (giveUp && giveUp())
        return -1;
    // Rounded up: a wait that ends short of the deadline by less than a millisecond
    // must look again, or the connect would end with no reason, neither refused nor
    // out of time.
    const long long left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0)
        return -1;
    return giveUp && left > kGiveUpLookMs ? kGiveUpLookMs : left;
}

int CTcpClient::Receive(void* buffer, std::size_t size, unsigned timeoutMs)
{
    if (buffer == nullptr || size == 0 || !IsConnected())
        return 0;
    // The count goes back as an int.
    if (size > static_cast<std::size_t>(INT_MAX))
        size = static_cast<std::size_t>(INT_MAX);
    return ReceiveSocket(m_socket, buffer, size, timeoutMs, m_loss);
}

void CTcpClient::Close()
{
    if (!IsConnected())
        return;
    ReleaseWait();
    CloseSocket(m_socket);
    m_socket = kNoSocket;
}
