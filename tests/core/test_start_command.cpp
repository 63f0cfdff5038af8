// The start command against real devices: pseudo-terminals linked as COM ports in a
// private ports folder, a loopback TCP decoder, and settings in a private file.

#include "core/run/start_command.h"

#include "links/serial_port_map.h"

#include "device_rig.h"
#include "platform/message_recorder.h"
#include "private_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "unprivileged_user.h"
#endif

namespace {

/// The window as the start command sees it: warnings are kept, messages recorded.
class RecordingUi : public IStartCommandUi {
public:
    plat::NotifyHandle NotifyTarget() override { return m_messages.Handle(); }
    void ShowWarning(const char* text) override { ShowWarning(text, std::string()); }
    void ShowWarning(const char* text, const std::string& detail) override
    {
        m_warnings.emplace_back(text);
        m_details.push_back(detail);
    }
    bool AlwaysReconnects() const override { return m_bAlwaysReconnects; }

    plat::MessageRecorder m_messages;
    std::vector<std::string> m_warnings;
    std::vector<std::string> m_details;
    bool m_bAlwaysReconnects = false;
};

using Entries = std::vector<std::string>;

class StartCommandTest : public ::testing::Test {
public:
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
    EXPECT_TRUE(rig::PortIsFree(3)) << "a device was taken";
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
    EXPECT_FALSE(m_engine.IsRunning());
    EXPECT_EQ(m_settings.Entries(), (Entries{"ComPortTolTx=4"}));

    // Nothing is left held: with a transmitter that is there, the next start goes on to
    // the decoder (none set).
    Transmitter(3);
    EXPECT_EQ(Run(), StartOutcome::EngineFailed);
}

TEST_F(StartCommandTest, ChannelStillHeldIsReportedAndLeftAlone)
{
    Transmitter(5);
    ASSERT_TRUE(m_engine.OpenTransmitter(5));

    EXPECT_EQ(Run(), StartOutcome::TxPortFailed);
    EXPECT_EQ(m_ui.m_warnings, (std::vector<std::string>{"Cannot Open Tolvenard Port!"}));
    EXPECT_FALSE(m_engine.IsRunning());
    // Left alone: still held at the next start, until a Stop closes it; then the start
    // goes on to the decoder (none set).
    EXPECT_EQ(Run(), StartOutcome::TxPortFailed);
    m_engine.Stop();
    EXPECT_EQ(Run(), StartOutcome::EngineFailed);
}

// ---- the data source -------------------------------------------------------------

TEST_F(StartCommandTest, SourceThatCannotBeOpenedClosesTheChannelAndStartAgainTriesEverything)
{
    Transmitter(6);
    m_settings.Set(kKeyComPortDec, 7);  // no COM7 yet

    EXPECT_EQ(Run(), StartOutcome::EngineFailed);
    EXPECT_EQ(m_ui.m_warnings,
              (std::vector<std::string>{"Initialization Failed! Please Check Settings and Equipment."}));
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
    EXPECT_EQ(m_settings.Entries(),
              (Entries{"ComPortTolTx=8", "ComType=0", "ProtocolType=2", "IPPort=0", "IPAddress=0", "Reconnect=0"}));
    const auto& stored = m_settings.Registry().RegFile().Entries();
    EXPECT_EQ(stored[stored.size() - 2].text, "");
    // The channel was closed again: the next start tries everything again.
    EXPECT_EQ(Run(), StartOutcome::EngineFailed);
}

// ---- started ---------------------------------------------------------------------

TEST_F(StartCommandTest, SerialRunCarriesThePassingToTheTransmitter)
{
    rig::Pty& transmitter = Transmitter(9);
    rig::Pty& decoder = m_ports.Add(10);
    m_settings.Set(kKeyComType, 1);
    m_settings.Set(kKeyProtocolType, SettingValue(ProtocolType::Tranx2));
    m_settings.Set(kKeyComPortDec, 10);

    ASSERT_EQ(Run(), StartOutcome::Started);
    EXPECT_TRUE(m_engine.IsRunning());

    // Read from the serial decoder as Tranx-2: the stored link type and protocol.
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
    m_settings.Set(kKeyProtocolType, SettingValue(ProtocolType::Tranx2));
    m_settings.Set(kKeyIPPort, peer.Port());
    m_settings.Set(kKeyIPAddress, "127.0.0.1");

    ASSERT_EQ(Run(), StartOutcome::Started);
    ASSERT_TRUE(peer.Accept());
    peer.Send("$01020004D20000EA60\r");
    EXPECT_EQ(transmitter.ReceiveRecords(1), rig::Record(1234, "0000000"));
}

// The run rides out a lost link when "Reconnect" is set or the bridge always does: the
// window hears that the link went down (and the run goes on), and otherwise that it was
// lost.
TEST_F(StartCommandTest, ReconnectIsTheSettingsUnlessTheBridgeAlwaysReconnects)
{
    Transmitter(12);
    m_settings.Set(kKeyComType, 0);
    m_settings.Set(kKeyProtocolType, SettingValue(ProtocolType::Tranx2));
    m_settings.Set(kKeyIPAddress, "127.0.0.1");
    const struct {
        int stored;
        bool always;
        bool expected;
    } cases[] = {{0, false, false}, {1, false, true}, {0, true, true}, {1, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("Reconnect=" + std::to_string(c.stored) + (c.always ? ", always" : ""));
        m_settings.Set(kKeyReconnect, c.stored);
        m_ui.m_bAlwaysReconnects = c.always;
        m_ui.m_messages.Clear();
        // A decoder of its own each time: a connection made again after a loss waits in
        // its listener's queue.
        rig::TcpPeer peer;
        m_settings.Set(kKeyIPPort, peer.Port());
        ASSERT_EQ(Run(), StartOutcome::Started);
        ASSERT_TRUE(peer.Accept());
        peer.Close();
        const unsigned told = c.expected ? WM_LINK_CHANGED : WM_CONNECTION_LOST;
        EXPECT_TRUE(m_ui.m_messages.WaitForCount(told, 1, 10000));
        EXPECT_TRUE(m_engine.IsRunning());
        m_engine.Stop();
        EXPECT_EQ(m_ui.m_messages.Count(c.expected ? WM_CONNECTION_LOST : WM_LINK_CHANGED), 0u);
    }
}

// ---- what the warning's second line says ------------------------------------------

/// One way a start fails: what the test sets up, the box's first line as the system has
/// it, and what its second line must name (the device or address, the system's reason,
/// what to do).
struct FailedStart {
    const char* name;
    std::function<void(StartCommandTest&)> arrange;
    const char* firstLine;
    /// Parts of the second line, each a substring; "{com N}" stands for COM N as the
    /// messages name it with its device, "{port}" for the refused TCP port.
    std::vector<std::string> secondLine;
};

void PrintTo(const FailedStart& c, std::ostream* os)
{
    *os << c.name;
}

class TwoLineMessageTest : public StartCommandTest, public ::testing::WithParamInterface<FailedStart> {
public:
    int m_nRefusedPort = 0;
};

// A port as the messages name it: on Linux its COM link and the device the link leads
// to, which is what the operator looks at.
std::string Named(int port)
{
#ifdef _WIN32
    return "Com " + std::to_string(port);
#else
    const std::string link = SerialDevicePath(port);
    char target[4096] = {};
    if (::realpath(link.c_str(), target) == nullptr && ::readlink(link.c_str(), target, sizeof target - 1) <= 0)
        return "Com " + std::to_string(port) + " (" + link + ")";
    return "Com " + std::to_string(port) + " (" + link + " -> " + target + ")";
#endif
}

TEST_P(TwoLineMessageTest, FirstLineIsTheSystemsTextAndTheSecondNamesDeviceCauseAndRemedy)
{
    const FailedStart& c = GetParam();
    c.arrange(*this);
    Run();
    ASSERT_EQ(m_ui.m_warnings.size(), 1u);
    EXPECT_EQ(m_ui.m_warnings[0], c.firstLine);
    const std::string& detail = m_ui.m_details[0];
    for (std::string part : c.secondLine) {
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{port}", std::to_string(m_nRefusedPort)},
                                          {"{com 4}", Named(4)},
                                          {"{com 8}", Named(8)}}) {
            for (std::size_t at = part.find(mark); at != std::string::npos; at = part.find(mark))
                part.replace(at, mark.size(), value);
        }
        EXPECT_NE(detail.find(part), std::string::npos) << "\"" << part << "\" not in: " << detail;
    }
    // One line under the first.
    EXPECT_EQ(detail.find('\n'), std::string::npos) << detail;
}

const char kTx[] = "Cannot Open Tolvenard Port!";
// The system's words for a port that is not there, as the line gives them.
#ifdef _WIN32
const std::string kNoDevice;  // the code page's own text: only its place is checked
#else
const std::string kNoDevice = "no such file or directory. ";
#endif
const char kInit[] = "Initialization Failed! Please Check Settings and Equipment.";

INSTANTIATE_TEST_SUITE_P(
    Causes, TwoLineMessageTest,
    ::testing::Values(
        // The transmitter's device was removed: its COM link leads nowhere.
        FailedStart{"TransmitterUnplugged",
                    [](StartCommandTest& t) {
                        t.m_ports.Hide(4);
                        t.m_settings.Set(kKeyComPortTolTx, 4);
                    },
                    kTx,
                    {"{com 4}: " + kNoDevice, "Plug the transmitter in, or choose its port with \"Set TolTX Port\"."}},
        // Nobody listens on the decoder's port any more.
        FailedStart{"DecoderRefuses",
                    [](StartCommandTest& t) {
                        t.Transmitter(5);
                        {
                            rig::TcpPeer gone;
                            static_cast<TwoLineMessageTest&>(t).m_nRefusedPort = gone.Port();
                        }
                        t.m_settings.Set(kKeyComType, 0);
                        t.m_settings.Set(kKeyIPPort, static_cast<TwoLineMessageTest&>(t).m_nRefusedPort);
                        t.m_settings.Set(kKeyIPAddress, "127.0.0.1");
                    },
                    kInit,
                    {"decoder 127.0.0.1:{port}: ", "refused",
                     "Check that the decoder is switched on and listens on port {port}."}},
        FailedStart{"DecoderAddressNotSet",
                    [](StartCommandTest& t) {
                        t.Transmitter(6);
                        t.m_settings.Set(kKeyComType, 0);
                        t.m_settings.Set(kKeyIPPort, 5100);
                        t.m_settings.Set(kKeyIPAddress, "0.0.0.0");
                    },
                    kInit,
                    {"decoder 0.0.0.0:5100: address not set. Enter the decoder's address under \"Settings\"."}},
        // A serial decoder whose device is not there.
        FailedStart{"SerialDecoderMissing",
                    [](StartCommandTest& t) {
                        t.Transmitter(7);
                        t.m_ports.Hide(8);
                        t.m_settings.Set(kKeyComType, 1);
                        t.m_settings.Set(kKeyComPortDec, 8);
                    },
                    kInit,
                    {"decoder {com 8}: " + kNoDevice, "Plug the decoder in, or choose its port with \"Settings\"."}}),
    [](const ::testing::TestParamInfo<FailedStart>& info) { return std::string(info.param.name); });

#ifndef _WIN32
// A device this user may not open. "Add the user to the group dialout" only where the
// device belongs to dialout and the user is not in it; for any other device, who may
// use it. Root opens either anyway, so the test tries them in a child that has become
// a user, as the bridge runs.
TEST_F(StartCommandTest, ADeviceThisUserMayNotOpenSaysWhoMayAndTheGroupOnlyWhereItIsDialout)
{
    const gid_t dialout = rig::DialoutGroup();
    const rig::ClosedToUserCase cases[] = {
        {"closed to all", rig::kNoGroup, 0,
         " 0000, which does not let this user in: give it to the group "
         "dialout (a udev rule does it for good), or use the port as a "
         "user who may."},
        {"the group dialout's", dialout, 0660,
         ": permission denied. Add the user to the group dialout and log in again."},
    };
    Transmitter(12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mode != 0 && dialout == rig::kNoGroup) {
            std::printf("no group dialout here: %s not tried\n", c.name);
            continue;
        }
        m_ui.m_warnings.clear();
        m_ui.m_details.clear();
        const std::string link = SerialDevicePath(12);
        char device[4096] = {};
        ASSERT_NE(::realpath(link.c_str(), device), nullptr);
        struct stat was {};
        ASSERT_EQ(::stat(device, &was), 0);
        ASSERT_EQ(::chown(device, static_cast<uid_t>(-1), c.group), 0);
        ASSERT_EQ(::chmod(device, c.mode), 0);
        // The user reaches the link; only the device itself is closed to it.
        const std::string ports = link.substr(0, link.rfind('/'));
        ASSERT_EQ(::chmod(ports.c_str(), 0755), 0);

        const rig::UserRun run = rig::RunAsUnprivilegedUser([this] {
            Run();
            std::string seen;
            for (std::size_t i = 0; i < m_ui.m_warnings.size(); ++i)
                seen += m_ui.m_warnings[i] + "\n" + m_ui.m_details[i] + "\n";
            return seen;
        });
        ::chown(device, static_cast<uid_t>(-1), was.st_gid);
        ::chmod(device, was.st_mode & 07777);
        if (!run.bRan)
            GTEST_SKIP() << "neither a user nor able to become one: " << run.text;

        const std::string first = std::string(kTx) + "\n" + Named(12) + ": permission denied. ";
        EXPECT_EQ(run.text.rfind(first, 0), 0u) << run.text;
        EXPECT_NE(run.text.find(c.hint + "\n"), std::string::npos) << run.text;
        if (c.mode == 0) {
            EXPECT_EQ(run.text.find("Add the user"), std::string::npos) << run.text;
        }
    }
}
#endif

}  // namespace
