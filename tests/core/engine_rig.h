#pragma once
// The bridge engine with its real reader and writer threads between real devices: the
// transmitter on a pseudo-terminal, the timing decoder on another pseudo-terminal or on
// a loopback TCP peer, and a window that keeps up with it. Each test program names its
// own COM numbers (on Windows the test runner publishes them for that program).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/run/bridge_engine.h"
#include "core/decode/decoder_state.h"
#include "device_rig.h"
#include "handling_recorder.h"
#include "platform/message_recorder.h"

namespace rig {

/// The lamps' letters (see EngineRig::Letters) for `passings` passings that came
/// together: "CD" for each. On Windows the window's thread marks a lamp message handled
/// only when it comes to it, and passings handed on faster than that are told together:
/// then C and D alone, the first pair whole, never more of either than there were
/// passings. What reached the display is for the records on the wire to say.
inline ::testing::AssertionResult LampLettersOf(const std::string& letters, std::size_t passings)
{
#ifdef _WIN32
    const auto count = [&](char letter) {
        return static_cast<std::size_t>(std::count(letters.begin(), letters.end(), letter));
    };
    if (letters.compare(0, 2, "CD") == 0 && letters.find_first_not_of("CD") == std::string::npos
        && count('C') <= passings && count('D') <= passings)
        return ::testing::AssertionSuccess();
#else
    std::string expected;
    for (std::size_t i = 0; i < passings; ++i)
        expected += "CD";
    if (letters == expected)
        return ::testing::AssertionSuccess();
#endif
    return ::testing::AssertionFailure() << "letters " << letters << " for " << passings << " passings";
}

template <int TxPort, int DecoderPort>
class EngineRig : public ::testing::Test {
protected:
    static constexpr int kTxPort = TxPort;
    static constexpr int kDecoderPort = DecoderPort;

    EngineRig()
    {
        ResetDecoderState();
        m_ports.Link(kTxPort, m_tx.SlaveName());
        m_ports.Link(kDecoderPort, m_decoder->SlaveName());
    }

    /// Opens the channel and starts a run with the serial decoder, as the start command
    /// does; messages go to `window`, or to m_messages when none is named.
    int StartSerial(ProtocolType protocol, bool openChannel = true, plat::NotifyHandle window = nullptr,
                    bool reconnect = false)
    {
        if (openChannel && !m_engine.OpenTransmitter(kTxPort))
            return -2;
        m_engine.SetRun(kComSerial, protocol, reconnect);
        return m_engine.Start(window != nullptr ? window : m_messages.Handle(), kDecoderPort, "");
    }

    /// The same with the network decoder; the peer takes the connection.
    int StartTcp(ProtocolType protocol, plat::NotifyHandle window = nullptr)
    {
        if (!m_engine.OpenTransmitter(kTxPort))
            return -2;
        m_engine.SetRun(kComNetwork, protocol, false);
        const int result = m_engine.Start(window != nullptr ? window : m_messages.Handle(), m_peer.Port(), "127.0.0.1");
        if (result == 0 && !m_peer.Accept())
            return -3;
        return result;
    }

    /// The transmitter channel is closed and its writer gone: the next start opens it
    /// again rather than finding it held.
    void ExpectChannelClosed()
    {
        EXPECT_TRUE(m_engine.OpenTransmitter(kTxPort)) << "the transmitter channel is still held";
        m_engine.CloseTransmitter();
    }

    /// The window's messages as letters, in arrival order: C passing, S status mark,
    /// D record queued, L link lost, K the link went down or came back (a run that
    /// rides out a lost link), T transmitter line changed (left out unless `withLine`).
    std::string Letters(bool withLine = true) const
    {
        std::string letters;
        for (unsigned m : m_messages.Messages()) {
            switch (m) {
            case WM_CROSS_RECEIVED: letters += 'C'; break;
            case WM_STATUS_RECEIVED: letters += 'S'; break;
            case WM_DATA_SENT: letters += 'D'; break;
            case WM_CONNECTION_LOST: letters += 'L'; break;
            case WM_LINK_CHANGED: letters += 'K'; break;
            case WM_TX_LINE_CHANGED:
                if (withLine)
                    letters += 'T';
                break;
            default: letters += '?'; break;
            }
        }
        return letters;
    }

    /// After Stop nothing more reaches the window.
    void ExpectQuietAfterStop()
    {
        const std::size_t after = m_messages.Messages().size();
        SleepMs(200);
        EXPECT_EQ(m_messages.Messages().size(), after);
    }

    PortsFolder m_ports;
    Pty m_tx;
    /// Reset to unplug the decoder: its line hangs up and is gone.
    std::unique_ptr<Pty> m_decoder = std::make_unique<Pty>();
    TcpPeer m_peer;
    HandlingRecorder m_messages{m_engine};
    CBridgeEngine m_engine;  // last, so it stops before the devices go away
};

}  // namespace rig
