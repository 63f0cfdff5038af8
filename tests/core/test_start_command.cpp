// The start command against real devices: pseudo-terminals linked as COM ports in a
// private ports folder, a loopback TCP decoder, and settings in a private file.

#include "core/start_command.h"

#include "device_rig.h"
#include "platform/message_recorder.h"
#include "private_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rig::kTranx2;

/// The window as the start command sees it: warnings are kept, messages recorded.
class RecordingUi : public IStartCommandUi {
public:
    plat::NotifyHandle NotifyTarget() override { return m_messages.Handle(); }
    void ShowWarning(const char* text) override { m_warnings.emplace_back(text); }
    bool AlwaysReconnects() const override { return m_bAlwaysReconnects; }

    plat::MessageRecorder m_messages;
    std::vector<std::string> m_warnings;
    bool m_bAlwaysReconnects = false;
};

using Entries = std::vector<std::string>;

class StartCommandTest : public ::testing::Test {
protected:
    ~StartCommandTest() override { m_engine.Stop(); }

    StartOutcome Run() { return RunStartCommand(m_engine, m_ui, m_settings.Registry()); }

    /// The transmitter plugged in on COM<port> and stored as the transmitter's port.
    rig::Pty& Transmitter(int port)
    {
        rig::Pty& transmitter = m_ports.Add(port);
        m_settings.Set(kKeyComPortTolTx, port);
        return transmitter;
    }

    rig::PrivatePorts m_ports;
    rig::PrivateSettings m_settings{"vavi-start"};
    RecordingUi m_ui;
    CBridgeEngine m_engine;
};

// ---- nothing to start ----------------------------------------------------------

TEST_F(StartCommandTest, WithoutTransmitterPortNothingHappensAndNothingIsShown)
{
    m_ports.Add(3);

    // Missing: the start command's own default 0 is stored, and nothing else is read.
    EXPECT_EQ(Run(), StartOutcome::NotConfigured);
    EXPECT_EQ(m_settings.Entries(), (Entries{"ComPortTolTx=0"}));

    // Stored as 0: the same.
    EXPECT_EQ(Run(), StartOutcome::NotConfigured);
    EXPECT_TRUE(m_ui.m_warnings.empty());
    EXPECT_FALSE(m_engine.m_tx.IsBusy());
    EXPECT_FALSE(m_engine.IsRunning());
    EXPECT_EQ(m_settings.Entries(), (Entries{"ComPortTolTx=0"}));
}

// ---- the transmitter port ------------------------------------------------------

TEST_F(StartCommandTest, MissingTransmitterPortIsReportedAndNothingElseIsRead)
{
    m_ports.Hide(4);
    m_settings.Set(kKeyComPortTolTx, 4);

    EXPECT_EQ(Run(), StartOutcome::TxPortFailed);
    EXPECT_EQ(m_ui.m_warnings, (std::vector<std::string>{"Cannot Open Tolvenard Port!"}));
    EXPECT_FALSE(m_engine.m_tx.IsBusy());
    EXPECT_FALSE(m_engine.IsRunning());
    EXPECT_EQ(m_settings.Entries(), (Entries{"ComPortTolTx=4"}));
}

TEST_F(StartCommandTest, ChannelStillHeldIsReportedAndLeftAlone)
{
    Transmitter(5);
    ASSERT_TRUE(m_engine.m_tx.Open(5));

    EXPECT_EQ(Run(), StartOutcome::TxPortFailed);
    EXPECT_EQ(m_ui.m_warnings, (std::vector<std::string>{"Cannot Open Tolvenard Port!"}));
    EXPECT_TRUE(m_engine.m_tx.IsBusy());
    EXPECT_FALSE(m_engine.IsRunning());
}

// ---- the data source -------------------------------------------------------------

TEST_F(StartCommandTest, SourceThatCannotBeOpenedClosesTheChannelAndStartAgainTriesEverything)
{
    Transmitter(6);
    m_settings.Set(kKeyComPortDec, 7);  // no COM7 yet

    EXPECT_EQ(Run(), StartOutcome::EngineFailed);
    EXPECT_EQ(m_ui.m_warnings,
              (std::vector<std::string>{"Initialization Failed! Please Check Settings and Equipment."}));
    EXPECT_FALSE(m_engine.m_tx.IsBusy());
    EXPECT_FALSE(m_engine.IsRunning());
    EXPECT_TRUE(rig::PortIsFree(6)) << "the transmitter port stayed open";
    // The run's settings were read with the start command's defaults, in this order.
    EXPECT_EQ(m_settings.Entries(),
              (Entries{"ComPortTolTx=6", "ComPortDec=7", "ProtocolType=2", "ComType=1", "Reconnect=0"}));

    // The decoder is plugged in: the next Start is not refused as busy.
    m_ports.Add(7);
    m_ui.m_warnings.clear();
    ASSERT_EQ(Run(), StartOutcome::Started);
    EXPECT_TRUE(m_ui.m_warnings.empty());
    EXPECT_TRUE(m_engine.IsRunning());
}

TEST_F(StartCommandTest, NetworkSourceWithNothingStoredUsesPortZeroAndAnEmptyAddress)
{
    Transmitter(8);
    m_settings.Set(kKeyComType, 0);

    EXPECT_EQ(Run(), StartOutcome::EngineFailed);
    EXPECT_EQ(m_ui.m_warnings,
              (std::vector<std::string>{"Initialization Failed! Please Check Settings and Equipment."}));
    EXPECT_FALSE(m_engine.m_tx.IsBusy());
    EXPECT_EQ(m_settings.Entries(),
              (Entries{"ComPortTolTx=8", "ComType=0", "ProtocolType=2", "IPPort=0", "IPAddress=0", "Reconnect=0"}));
    const auto& stored = m_settings.Registry().RegFile().Entries();
    EXPECT_EQ(stored[stored.size() - 2].text, "");
}

// ---- started ---------------------------------------------------------------------

TEST_F(StartCommandTest, SerialRunCarriesThePassingToTheTransmitter)
{
    rig::Pty& transmitter = Transmitter(9);
    rig::Pty& decoder = m_ports.Add(10);
    m_settings.Set(kKeyComType, 1);
    m_settings.Set(kKeyProtocolType, kTranx2);
    m_settings.Set(kKeyComPortDec, 10);

    ASSERT_EQ(Run(), StartOutcome::Started);
    EXPECT_TRUE(m_engine.IsRunning());
    EXPECT_EQ(m_engine.m_nComType, 1);
    EXPECT_EQ(m_engine.m_nProtocolType, kTranx2);

    decoder.Send("$01020004D20000EA60\r");
    EXPECT_EQ(transmitter.ReceiveRecords(1), rig::Record(1234, "0000000"));
    EXPECT_TRUE(m_ui.m_messages.WaitForCount(WM_DATA_SENT, 1, 15000));
    EXPECT_TRUE(m_ui.m_warnings.empty());
}

TEST_F(StartCommandTest, NetworkRunConnectsToTheStoredAddressAndPort)
{
    rig::Pty& transmitter = Transmitter(11);
    rig::TcpPeer peer;
    m_settings.Set(kKeyComType, 0);
    m_settings.Set(kKeyProtocolType, kTranx2);
    m_settings.Set(kKeyIPPort, peer.Port());
    m_settings.Set(kKeyIPAddress, "127.0.0.1");

    ASSERT_EQ(Run(), StartOutcome::Started);
    ASSERT_TRUE(peer.Accept());
    peer.Send("$01020004D20000EA60\r");
    EXPECT_EQ(transmitter.ReceiveRecords(1), rig::Record(1234, "0000000"));
}

TEST_F(StartCommandTest, ReconnectIsTheSettingsUnlessTheBridgeAlwaysReconnects)
{
    Transmitter(12);
    m_ports.Add(13);
    m_settings.Set(kKeyComType, 1);
    m_settings.Set(kKeyProtocolType, kTranx2);
    m_settings.Set(kKeyComPortDec, 13);
    const struct {
        int stored;
        bool always;
        bool expected;
    } cases[] = {{0, false, false}, {1, false, true}, {0, true, true}, {1, true, true}};
    for (const auto& c : cases) {
        m_settings.Set(kKeyReconnect, c.stored);
        m_ui.m_bAlwaysReconnects = c.always;
        ASSERT_EQ(Run(), StartOutcome::Started);
        EXPECT_EQ(m_engine.m_bReconnect, c.expected) << "Reconnect=" << c.stored << ", always " << c.always;
        m_engine.Stop();
    }
}

}  // namespace
