// The start command against real devices: pseudo-terminals linked as COM ports in a
// private ports folder, a loopback TCP decoder, and settings in a private file.

#include "core/start_command.h"

#include "device_rig.h"
#include "links/serial_port.h"
#include "platform/message_recorder.h"
#include "settings/app_registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kTranx2 = 3;

/// The window as the start command sees it: warnings are kept, messages recorded.
class RecordingUi : public IStartCommandUi {
public:
    plat::NotifyHandle NotifyTarget() override { return m_messages.Handle(); }
    void ShowWarning(const char* text) override { m_warnings.emplace_back(text); }

    plat::MessageRecorder m_messages;
    std::vector<std::string> m_warnings;
};

/// Settings in a file of their own, empty at the start of each test.
class PrivateSettings {
public:
    PrivateSettings()
    {
#ifdef _WIN32
        static int made = 0;
        const std::filesystem::path dir = std::filesystem::temp_directory_path() /
            ("vavi-start-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++made));
        std::filesystem::create_directories(dir);
        m_dir = dir.string();
#else
        char pattern[] = "/tmp/vavi-start-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
#endif
        m_registry = std::make_unique<CAppRegistry>(m_dir + "/settings.TOL");
    }
    ~PrivateSettings()
    {
        m_registry.reset();
        std::remove((m_dir + "/settings.TOL").c_str());
#ifdef _WIN32
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
#else
        ::rmdir(m_dir.c_str());
#endif
    }

    CAppRegistry& Registry() { return *m_registry; }
    void Set(const char* key, int value) { m_registry->SetInt(kRootMiscl, kSubKeyMiscl, key, value); }
    void Set(const char* key, const char* text) { m_registry->SetString(kRootMiscl, kSubKeyMiscl, key, text); }

    /// "name=number" or "name='text'" for every entry, in store order.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> entries;
        for (const RegEntry& entry : m_registry->RegFile().Entries()) {
            entries.push_back(entry.valueName + "=" +
                              (entry.text.empty() ? std::to_string(entry.number) : "'" + entry.text + "'"));
        }
        return entries;
    }

private:
    std::string m_dir;
    std::unique_ptr<CAppRegistry> m_registry;
};

using Entries = std::vector<std::string>;

class StartCommandTest : public ::testing::Test {
protected:
    ~StartCommandTest() override { m_engine.Stop(); }

    StartOutcome Run() { return RunStartCommand(m_engine, m_ui, m_settings.Registry()); }

    /// The port is free again: nobody in this process holds it open.
    static bool PortIsFree(int port)
    {
        CSerialPort probe;
        const bool opened = probe.Open(port, 2400, CSerialPort::ParityNone, 8, CSerialPort::StopBitsOne,
                                       CSerialPort::FlowNone);
        probe.Close();
        return opened;
    }

    rig::PortsFolder m_ports;
    PrivateSettings m_settings;
    RecordingUi m_ui;
    CBridgeEngine m_engine;
};

// ---- nothing to start ----------------------------------------------------------

TEST_F(StartCommandTest, WithoutTransmitterPortNothingHappensAndNothingIsShown)
{
    rig::Pty transmitter;
    m_ports.Link(3, transmitter.SlaveName());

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
    m_ports.Link(4, "/nonexistent/tty-of-the-transmitter");
    m_settings.Set(kKeyComPortTolTx, 4);

    EXPECT_EQ(Run(), StartOutcome::TxPortFailed);
    EXPECT_EQ(m_ui.m_warnings, (std::vector<std::string>{"Cannot Open Tolvenard Port!"}));
    EXPECT_FALSE(m_engine.m_tx.IsBusy());
    EXPECT_FALSE(m_engine.IsRunning());
    EXPECT_EQ(m_settings.Entries(), (Entries{"ComPortTolTx=4"}));
}

TEST_F(StartCommandTest, ChannelStillHeldIsReportedAndLeftAlone)
{
    rig::Pty transmitter;
    m_ports.Link(5, transmitter.SlaveName());
    m_settings.Set(kKeyComPortTolTx, 5);
    ASSERT_TRUE(m_engine.m_tx.Open(5));

    EXPECT_EQ(Run(), StartOutcome::TxPortFailed);
    EXPECT_EQ(m_ui.m_warnings, (std::vector<std::string>{"Cannot Open Tolvenard Port!"}));
    EXPECT_TRUE(m_engine.m_tx.IsBusy());
    EXPECT_FALSE(m_engine.IsRunning());
}

// ---- the data source -------------------------------------------------------------

TEST_F(StartCommandTest, SourceThatCannotBeOpenedClosesTheChannelAndStartAgainTriesEverything)
{
    rig::Pty transmitter;
    m_ports.Link(6, transmitter.SlaveName());
    m_settings.Set(kKeyComPortTolTx, 6);
    m_settings.Set(kKeyComPortDec, 7);  // no COM7 yet

    EXPECT_EQ(Run(), StartOutcome::EngineFailed);
    EXPECT_EQ(m_ui.m_warnings,
              (std::vector<std::string>{"Initialization Failed! Please Check Settings and Equipment."}));
    EXPECT_FALSE(m_engine.m_tx.IsBusy());
    EXPECT_FALSE(m_engine.IsRunning());
    EXPECT_TRUE(PortIsFree(6)) << "the transmitter port stayed open";
    // The run's settings were read with the start command's defaults, in this order.
    EXPECT_EQ(m_settings.Entries(),
              (Entries{"ComPortTolTx=6", "ComPortDec=7", "ProtocolType=2", "ComType=1", "Reconnect=0"}));

    // The decoder is plugged in: the next Start is not refused as busy.
    rig::Pty decoder;
    m_ports.Link(7, decoder.SlaveName());
    m_ui.m_warnings.clear();
    ASSERT_EQ(Run(), StartOutcome::Started);
    EXPECT_TRUE(m_ui.m_warnings.empty());
    EXPECT_TRUE(m_engine.IsRunning());
}

TEST_F(StartCommandTest, NetworkSourceWithNothingStoredUsesPortZeroAndAnEmptyAddress)
{
    rig::Pty transmitter;
    m_ports.Link(8, transmitter.SlaveName());
    m_settings.Set(kKeyComPortTolTx, 8);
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
    rig::Pty transmitter;
    rig::Pty decoder;
    m_ports.Link(9, transmitter.SlaveName());
    m_ports.Link(10, decoder.SlaveName());
    m_settings.Set(kKeyComPortTolTx, 9);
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
    rig::Pty transmitter;
    rig::TcpPeer peer;
    m_ports.Link(11, transmitter.SlaveName());
    m_settings.Set(kKeyComPortTolTx, 11);
    m_settings.Set(kKeyComType, 0);
    m_settings.Set(kKeyProtocolType, kTranx2);
    m_settings.Set(kKeyIPPort, peer.Port());
    m_settings.Set(kKeyIPAddress, "127.0.0.1");

    ASSERT_EQ(Run(), StartOutcome::Started);
    ASSERT_TRUE(peer.Accept());
    peer.Send("$01020004D20000EA60\r");
    EXPECT_EQ(transmitter.ReceiveRecords(1), rig::Record(1234, "0000000"));
}

}  // namespace
