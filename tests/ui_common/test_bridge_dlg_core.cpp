// The main window's behaviour without a toolkit: a view that keeps the controls' texts,
// enabled flags, lists and lamps as plain values, answers the dialogs as the test says
// and counts the boxes shown; the real engine and a real settings file behind it.

#include "ui/common/bridge_dlg_core.h"
#include "ui/common/dialog_text.h"
#include "ui/common/resource.h"

#include "platform/message_recorder.h"
#include "private_settings.h"
#include "settings/settings_test_util.h"

#include "core/decode/decoder_state.h"
#include "device_rig.h"
#include "loopback_sockets.h"
#ifndef _WIN32
#include "login1_stand_in.h"
#endif

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A lamp whose timers are kept, not run; the test fires them.
class PlainLamp : public CLedCore {
public:
    PlainLamp() { SetStateCount(2, false); }
    ~PlainLamp() override { KillBlinkTimer(); }

    bool SetIcon(unsigned nState, unsigned nIconId, int, int) override
    {
        if (nState >= m_nStateCount)
            return false;
        m_icons[nState] = nIconId;
        return true;
    }
    void ResetColors(bool) override {}
    void Fire() { OnTimer(m_nRunningId); }
    bool Blinking() const { return m_nTimerActive != 0; }

    std::map<unsigned, unsigned> m_icons;
    unsigned m_nRunningId = 0;
    unsigned m_nRunningInterval = 0;

protected:
    void ResizeStateTable(unsigned) override { m_icons.clear(); }
    std::uintptr_t StartBlinkTimer(unsigned nTimerId, unsigned nInterval) override
    {
        m_nRunningId = nTimerId;
        m_nRunningInterval = nInterval;
        return ++m_nHandles;
    }
    void StopBlinkTimer(std::uintptr_t) override {}
    void Redraw() override {}

private:
    std::uintptr_t m_nHandles = 0;
};

class PlainView : public IBridgeDlgView {
public:
    // The captions the template gives.
    PlainView() : m_texts{{IDC_START, TEXT_START}, {IDC_LED_CONNECTION, TEXT_DISCONNECTED}} {}

    void SetControlText(unsigned nId, const std::string& text) override { m_texts[nId] = text; }
    void EnableControl(unsigned nId, bool bEnable) override { m_disabled[nId] = !bEnable; }
    void AddListEntry(unsigned nId, const std::string& text) override { m_lists[nId].push_back(text); }
    void SelectListEntry(unsigned nId, int nIndex) override
    {
        m_selected[nId] = nIndex >= 0 && nIndex < static_cast<int>(m_lists[nId].size()) ? nIndex : -1;
    }
    int SelectedListEntry(unsigned nId) override { return m_selected.count(nId) ? m_selected[nId] : -1; }
    CLedCore& Lamp(unsigned nId) override { return m_lamps[nId]; }
    plat::NotifyHandle NotifyTarget() override { return m_notify; }
    void ShowWarning(const char* text, const std::string& detail) override
    {
        m_warnings.push_back(text);
        m_details.push_back(detail);
        m_warningsAfterAttention.push_back(m_nAttentions > 0);
        m_nAttentions = 0;
    }
    void RequestAttention() override { ++m_nAttentions; }
    bool RunSelectPortDlg(int& nPort) override
    {
        m_portDlgOpenedOn.push_back(nPort);
        if (!m_portAnswer)
            return false;
        nPort = *m_portAnswer;
        return true;
    }
    bool RunTcpIpDlg(std::string& address, std::string& port) override
    {
        m_tcpDlgOpenedOn.push_back(address + " " + port);
        if (!m_tcpAnswer)
            return false;
        address = m_tcpAnswer->first;
        port = m_tcpAnswer->second;
        return true;
    }
    void ShowAboutBox() override { ++m_aboutBoxes; }
    void ShowRaceLog() override { ++m_raceLogs; }
    bool RunMinLapDlg(std::string& seconds) override
    {
        m_minLapDlgOpenedOn.push_back(seconds);
        if (!m_minLapAnswer)
            return false;
        seconds = *m_minLapAnswer;
        return true;
    }
    void CheckMenuEntry(unsigned nId, bool bChecked) override { m_menuChecked[nId] = bChecked; }
    void EnableMenuEntry(unsigned nId, bool bEnable) override { m_menuDisabled[nId] = !bEnable; }
    void RunWhileWaiting(const std::function<void()>& work) override
    {
        ++m_waits;
        if (m_duringWait)
            m_duringWait();
        work();
    }
    void EndWindow(bool bOk) override { m_ends.push_back(bOk ? "OK" : "Cancel"); }

    PlainLamp& Led(unsigned nId) { return m_lamps[nId]; }
    bool Disabled(unsigned nId) { return m_disabled[nId]; }

    std::map<unsigned, std::string> m_texts;
    std::map<unsigned, bool> m_disabled;
    std::map<unsigned, std::vector<std::string>> m_lists;
    std::map<unsigned, int> m_selected;
    std::map<unsigned, PlainLamp> m_lamps;
    std::vector<std::string> m_warnings;
    std::vector<std::string> m_details;
    std::optional<int> m_portAnswer;  ///< none: Cancel
    std::optional<std::pair<std::string, std::string>> m_tcpAnswer;
    std::vector<int> m_portDlgOpenedOn;
    std::vector<std::string> m_tcpDlgOpenedOn;
    std::optional<std::string> m_minLapAnswer;  ///< none: Cancel
    std::vector<std::string> m_minLapDlgOpenedOn;
    int m_aboutBoxes = 0;
    int m_raceLogs = 0;
    std::map<unsigned, bool> m_menuChecked;
    std::map<unsigned, bool> m_menuDisabled;
    int m_waits = 0;
    /// Runs at the start of each wait, as a close request could come then.
    std::function<void()> m_duringWait;
    std::vector<std::string> m_ends;
    int m_nAttentions = 0;  ///< asked for since the last box
    std::vector<bool> m_warningsAfterAttention;
    plat::NotifyHandle m_notify{};
};

constexpr unsigned kSetupControls[] = {IDC_SET_TX_PORT, IDC_SETTINGS, IDC_COM_TYPE, IDC_PROTOCOL};
constexpr unsigned kLamps[] = {IDC_LED_CONNECTION, IDC_LED_STATUS, IDC_LED_DATA, IDC_LED_CROSS};

class BridgeDlgCoreTest : public ::testing::Test {
protected:
    ~BridgeDlgCoreTest() override
    {
        m_core.reset();
        m_engine.reset();
    }

    /// The window on the test's settings, or on `registry`.
    void Open(CAppRegistry* registry = nullptr)
    {
        m_engine = std::make_unique<CBridgeEngine>();
        m_view.m_notify = m_messages.Handle();
        m_core = std::make_unique<CBridgeDlgCore>(*m_engine, registry ? *registry : m_settings.Registry(), m_view);
        m_core->OnInitDialog();
    }
    void Set(const char* key, int value) { m_settings.Set(key, value); }
    void Set(const char* key, const char* text) { m_settings.Set(key, text); }
    std::vector<std::string> Entries() const { return m_settings.Entries(); }
    /// The number stored under `key`, read as the window reads it (`fallback` when none).
    int Stored(const char* key, int fallback)
    {
        int value = -1;
        m_settings.Registry().GetInt(kRootMiscl, kSubKeyMiscl, key, value, fallback);
        return value;
    }

    void ExpectIdle()
    {
        EXPECT_EQ(m_view.m_texts[IDC_START], "Start");
        EXPECT_EQ(m_view.m_texts[IDC_LED_CONNECTION], "Disconnected");
        for (unsigned nId : kSetupControls)
            EXPECT_FALSE(m_view.Disabled(nId)) << nId;
        for (unsigned nId : kLamps)
            EXPECT_EQ(m_view.Led(nId).GetState(), 0u) << nId;
        EXPECT_FALSE(m_engine->IsRunning());
    }

    /// A run on serial lines: the transmitter on COM<txPort>, a Tranx-2 decoder on
    /// COM<decoderPort>.
    void ChooseSerialRun(int txPort, int decoderPort)
    {
        Set("ComPortTolTx", txPort);
        Set("ComType", 1);
        Set("ComPortDec", decoderPort);
        Set("ProtocolType", SettingValue(ProtocolType::Tranx2));
    }

    /// A transmitter line for a start to open: a pseudo-terminal on Linux, a published
    /// COM port under Wine.
    void ArmTransmitter()
    {
        PlugTransmitter();
        Set("ComPortTolTx", kArmedTxPort);
    }
    /// The same line, not chosen in the settings.
    void PlugTransmitter()
    {
        if (!m_txLine) {
            m_txPorts = std::make_unique<rig::PortsFolder>();
            m_txLine = std::make_unique<rig::Pty>();
            m_txPorts->Link(kArmedTxPort, m_txLine->SlaveName());
        }
    }
    static constexpr int kArmedTxPort = 234;

    std::unique_ptr<rig::PortsFolder> m_txPorts;
    std::unique_ptr<rig::Pty> m_txLine;
    int m_closeAsked = 0;
    rig::PrivateSettings m_settings{"vavi-dlg-core"};
    PlainView m_view;
    plat::MessageRecorder m_messages;
    std::unique_ptr<CBridgeEngine> m_engine;
    std::unique_ptr<CBridgeDlgCore> m_core;
};

TEST_F(BridgeDlgCoreTest, FirstOpeningShowsAndStoresTheDefaultsInReadingOrder)
{
    Open();
    EXPECT_EQ(m_view.m_lists[IDC_COM_TYPE], (std::vector<std::string>{"Network", "Serial"}));
    EXPECT_EQ(m_view.m_lists[IDC_PROTOCOL],
              (std::vector<std::string>{"Zuvadozo TSD", "Zuvadozo IDEC", "RMonitor", "AMB Tranx-2/Compatibility",
                                        "AMB Tranx-2.5/Enhanced", "AMB Tranx-3/P3"}));
    EXPECT_EQ(m_view.m_texts[IDC_TX_PORT], "1");
    EXPECT_EQ(m_view.m_selected[IDC_COM_TYPE], 1);
    EXPECT_EQ(m_view.m_selected[IDC_PROTOCOL], 2);
    EXPECT_EQ(m_view.m_texts[IDC_SOURCE], "Serial: Port 0");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"ComPortTolTx=1", "ComType=1", "ProtocolType=2", "ComPortDec=0",
                                                   "Reconnect=0"}));
    // Icons per lamp; the data lamp has a third, red state for a line that takes nothing,
    // the connection lamp a yellow one for a decoder that says nothing.
    EXPECT_EQ(
        m_view.Led(IDC_LED_CONNECTION).m_icons,
        (std::map<unsigned, unsigned>{{0, IDI_LED_OFF}, {1, IDI_LED_GREEN}, {kConnectionLampSilent, IDI_LED_YELLOW}}));
    EXPECT_EQ(m_view.Led(IDC_LED_STATUS).m_icons,
              (std::map<unsigned, unsigned>{{0, IDI_LED_OFF}, {1, IDI_LED_YELLOW}}));
    EXPECT_EQ(m_view.Led(IDC_LED_CROSS).m_icons, (std::map<unsigned, unsigned>{{0, IDI_LED_OFF}, {1, IDI_LED_BLUE}}));
    EXPECT_EQ(m_view.Led(IDC_LED_DATA).m_icons,
              (std::map<unsigned, unsigned>{{0, IDI_LED_OFF}, {1, IDI_LED_GREEN}, {kDataLampFault, IDI_LED_RED}}));
    ExpectIdle();
}

TEST_F(BridgeDlgCoreTest, NetworkSourceDescriptionAndValuesWithoutAnEntry)
{
    Set("ComType", 0);
    Set("ProtocolType", 9);
    Set("IPPort", 5403);
    Set("IPAddress", "10.0.0.%s");
    Open();
    EXPECT_EQ(m_view.m_texts[IDC_SOURCE], "TCP/IP: 10.0.0.%s:5403");
    EXPECT_EQ(m_view.m_selected[IDC_PROTOCOL], -1);
}

TEST_F(BridgeDlgCoreTest, AMissingAddressIsStoredAndShownAsTheDefault)
{
    Set("ComType", 0);
    Open();
    EXPECT_EQ(m_view.m_texts[IDC_SOURCE], "TCP/IP: 0.0.0.0:5100");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"ComType=0", "ComPortTolTx=1", "ProtocolType=2", "IPPort=5100",
                                                   "IPAddress='0.0.0.0'", "Reconnect=0"}));
}

// The next start reads them from there.
TEST_F(BridgeDlgCoreTest, ListChoicesReachTheFileAtOnce)
{
    Open();
    m_view.m_selected[IDC_COM_TYPE] = 0;
    m_core->OnSelchangeComType();
    EXPECT_EQ(m_view.m_texts[IDC_SOURCE], "TCP/IP: 0.0.0.0:5100");
    m_view.m_selected[IDC_PROTOCOL] = SettingValue(ProtocolType::Tranx25);
    m_core->OnSelchangeProtocol();
    EXPECT_EQ(Stored("ComType", 7), 0);
    EXPECT_EQ(Stored("ProtocolType", 7), SettingValue(ProtocolType::Tranx25));
    // "Settings" now opens the network source's dialog.
    m_core->OnSettings();
    EXPECT_EQ(m_view.m_tcpDlgOpenedOn, (std::vector<std::string>{"0.0.0.0 5100"}));
    EXPECT_TRUE(m_view.m_portDlgOpenedOn.empty());
}

TEST_F(BridgeDlgCoreTest, PortDialogAnswers)
{
    Set("ComPortTolTx", 3);
    Open();
    // Cancel, and OK with no entry selected (port 0), change nothing.
    m_core->OnSetTxPort();
    m_view.m_portAnswer = 0;
    m_core->OnSetTxPort();
    EXPECT_EQ(m_view.m_texts[IDC_TX_PORT], "3");
    m_view.m_portAnswer = 12;
    m_core->OnSetTxPort();
    EXPECT_EQ(m_view.m_texts[IDC_TX_PORT], "12");
    EXPECT_EQ(m_view.m_portDlgOpenedOn, (std::vector<int>{3, 3, 3}));

    // The serial source's dialog opens on port 1 when none was ever chosen.
    m_view.m_portAnswer.reset();
    m_core->OnSettings();
    m_view.m_portAnswer = 7;
    m_core->OnSettings();
    EXPECT_EQ(m_view.m_texts[IDC_SOURCE], "Port: 7");
    EXPECT_EQ(m_view.m_portDlgOpenedOn, (std::vector<int>{3, 3, 3, 0, 0}));
    EXPECT_EQ(Stored("ComPortTolTx", 0), 12);
    EXPECT_EQ(Stored("ComPortDec", 0), 7);
}

TEST_F(BridgeDlgCoreTest, TcpIpDialogAnswers)
{
    Set("ComType", 0);
    Set("IPPort", 5100);
    Set("IPAddress", "192.168.1.20");
    Open();
    m_core->OnSettings();  // Cancel
    m_view.m_tcpAnswer = {{"10.1.2.3", " 0042x"}};
    m_core->OnSettings();
    EXPECT_EQ(m_view.m_tcpDlgOpenedOn, (std::vector<std::string>{"192.168.1.20 5100", "192.168.1.20 5100"}));
    EXPECT_EQ(m_view.m_texts[IDC_SOURCE], "TCP/IP: 10.1.2.3:42");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"ComType=0", "IPPort=42", "IPAddress='10.1.2.3'", "ComPortTolTx=1",
                                                   "ProtocolType=2", "Reconnect=0"}));
}

// From an empty settings file: the window opens, the transmitter's port is chosen, a
// start over a serial decoder and one over the network both fail for want of a decoder,
// and the window closes. What a first look and a first start read, in their order and
// with their defaults, is the file's bytes.
TEST_F(BridgeDlgCoreTest, FirstStartsFromAnEmptySettingsFileWriteTheseBytes)
{
    PlugTransmitter();
    ASSERT_TRUE(Entries().empty());

    Open();
    m_view.m_portAnswer = kArmedTxPort;
    m_core->OnSetTxPort();
    m_core->OnStart();
    m_view.m_selected[IDC_COM_TYPE] = 0;
    m_core->OnSelchangeComType();
    m_core->OnStart();
    EXPECT_EQ(m_view.m_warnings,
              (std::vector<std::string>{"Initialization Failed! Please Check Settings and Equipment.",
                                        "Initialization Failed! Please Check Settings and Equipment."}));
    EXPECT_TRUE(m_core->OnOK());
    m_core.reset();
    m_settings.Reload();

    using settings_test::Framed;
    EXPECT_EQ(settings_test::ReadBytes(m_settings.Path()),
              settings_test::kMagic + Framed("2147483651,Miscl,ComPortTolTx," + std::to_string(kArmedTxPort) + ",")
                  + Framed("2147483651,Miscl,ComType,0,") + Framed("2147483651,Miscl,ProtocolType,2,")
                  + Framed("2147483651,Miscl,ComPortDec,0,") + Framed("2147483651,Miscl,Reconnect,0,")
                  + Framed("2147483651,Miscl,IPPort,5100,") + Framed("2147483651,Miscl,IPAddress,0,0.0.0.0"));
}

TEST_F(BridgeDlgCoreTest, StartWithoutATransmitterPortDoesNothingAndIdleMessagesChangeNothing)
{
    Set("ComPortTolTx", 0);
    Open();
    m_core->OnStart();
    ExpectIdle();
    EXPECT_TRUE(m_view.m_warnings.empty());
    // A reader's late messages: lamps may flash, but no box and no state change.
    EXPECT_TRUE(m_core->OnPostedMessage(WM_CONNECTION_LOST));
    EXPECT_TRUE(m_core->OnPostedMessage(WM_TX_LINE_CHANGED));
    EXPECT_FALSE(m_core->OnPostedMessage(WM_CONNECTION_LOST + 100));
    EXPECT_TRUE(m_view.m_warnings.empty());
    EXPECT_EQ(m_view.m_texts[IDC_START], "Start");
}

TEST_F(BridgeDlgCoreTest, FlashesLightALampUntilHalfASecondAfterTheLastMessage)
{
    Open();
    struct {
        unsigned message;
        unsigned lamp;
        unsigned timer;
    } cases[] = {{WM_CROSS_RECEIVED, IDC_LED_CROSS, 1},
                 {WM_STATUS_RECEIVED, IDC_LED_STATUS, 1},
                 {WM_DATA_SENT, IDC_LED_DATA, 2}};
    for (const auto& c : cases) {
        PlainLamp& lamp = m_view.Led(c.lamp);
        m_core->OnPostedMessage(c.message);
        m_core->OnPostedMessage(c.message);
        EXPECT_EQ(lamp.GetState(), 1u);
        EXPECT_TRUE(lamp.Blinking());
        EXPECT_EQ(lamp.m_nRunningId, c.timer);
        EXPECT_EQ(lamp.m_nRunningInterval, 500u);
        lamp.Fire();
        EXPECT_EQ(lamp.GetState(), 0u);
        EXPECT_FALSE(lamp.Blinking());
    }
}

TEST_F(BridgeDlgCoreTest, AboutAndReconnectAreTheSystemCommandsItTakes)
{
    Open();
    EXPECT_TRUE(m_core->OnSysCommand(IDM_ABOUTBOX));
    EXPECT_TRUE(m_core->OnSysCommand(IDM_ABOUTBOX | 0x000F));
    EXPECT_TRUE(m_core->OnSysCommand(IDM_RECONNECT));
    EXPECT_FALSE(m_core->OnSysCommand(0xF060));  // close
    EXPECT_EQ(m_view.m_aboutBoxes, 2);
}

// "Reconnect by itself": shown as stored (off when a file of an older build has no such
// value), switched by its menu entry and stored at once, for the next start to read.
TEST_F(BridgeDlgCoreTest, ReconnectEntryShowsSwitchesAndStoresTheSetting)
{
    const struct {
        const char* name;
        int stored;  ///< -1: no value at all
        bool shown;
    } cases[] = {{"older file", -1, false}, {"off", 0, false}, {"on", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig::PrivateSettings settings("vavi-dlg-core-reconnect");
        if (c.stored >= 0)
            settings.Set("Reconnect", c.stored);
        m_view.m_menuChecked.clear();
        Open(&settings.Registry());
        EXPECT_EQ(m_view.m_menuChecked[IDM_RECONNECT], c.shown);
        EXPECT_FALSE(m_view.m_menuDisabled[IDM_RECONNECT]);

        for (bool expected : {!c.shown, c.shown}) {
            EXPECT_TRUE(m_core->OnSysCommand(IDM_RECONNECT));
            EXPECT_EQ(m_view.m_menuChecked[IDM_RECONNECT], expected);
            int value = -1;
            settings.Registry().GetInt(kRootMiscl, kSubKeyMiscl, "Reconnect", value, 7);
            EXPECT_EQ(value, expected ? 1 : 0);
        }
        m_core.reset();
    }
}

// "Minimum lap...": opens on the stored minimum in seconds (off, 0.000, for a file that
// never had one, and for a value no run can use), and stores what the operator gives it
// only when that is another minimum, so that a file without MinLapMs keeps its bytes.
TEST_F(BridgeDlgCoreTest, MinimumLapEntryShowsAndStoresTheMinimum)
{
    const struct {
        const char* name;
        int stored;  ///< -1: no value at all
        const char* shown;
        std::optional<std::string> answer;  ///< none: Cancel
        int after;  ///< -1: still no value
    } cases[] = {
        {"older file, cancelled", -1, "0.000", std::nullopt, -1},
        {"older file, OK unchanged", -1, "0.000", "0", -1},
        {"older file, set", -1, "0.000", "1.5", 1500},
        {"decimal comma", -1, "0.000", " 0,25 ", 250},
        {"changed", 1500, "1.500", "0.2", 200},
        {"switched off", 1500, "1.500", "", 0},
        {"out of range shows off", -7, "0.000", "3600", 3600000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig::PrivateSettings settings("vavi-dlg-core-minlap");
        if (c.stored != -1)
            settings.Set(kKeyMinLapMs, c.stored);
        m_view.m_minLapDlgOpenedOn.clear();
        m_view.m_minLapAnswer = c.answer;
        Open(&settings.Registry());
        // The window's first look stores its other keys, never this one.
        const std::vector<std::string> before = settings.Entries();
        int value = -1;
        EXPECT_EQ(settings.Registry().GetIntIfSet(kRootMiscl, kSubKeyMiscl, kKeyMinLapMs, value), c.stored != -1);
        EXPECT_TRUE(m_core->OnSysCommand(IDM_MINLAP));
        EXPECT_EQ(m_view.m_minLapDlgOpenedOn, (std::vector<std::string>{c.shown}));
        value = -1;
        const bool set = settings.Registry().GetIntIfSet(kRootMiscl, kSubKeyMiscl, kKeyMinLapMs, value);
        EXPECT_EQ(set ? value : -1, c.after);
        if (c.after == -1 || c.after == c.stored) {
            EXPECT_EQ(settings.Entries(), before);
        }
        m_core.reset();
    }
}

// The window asked to close while Start waits, for the transmitter's port or for the
// decoder: the start goes no further, nothing is shown, and the window ends the way it
// was asked to once the start is over.
TEST_F(BridgeDlgCoreTest, CloseWhileStartWaitsEndsTheWindowAfterTheStart)
{
    const struct {
        const char* name;
        int closeAtWait;  ///< 1: while the port opens, 2: while the decoder is connected
        bool viaExit;
    } cases[] = {{"port, close box", 1, false}, {"decoder, EXIT", 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LoopbackListener bound(false);  // refuses: no decoder there
        Set("ComPortTolTx", 0);
        Set("ComType", 0);
        Set("IPAddress", "127.0.0.1");
        Set("IPPort", bound.Port());
        Open();
        m_view.m_ends.clear();
        m_view.m_waits = 0;
        m_view.m_duringWait = [&] {
            if (++m_closeAsked == c.closeAtWait) {
                EXPECT_FALSE(c.viaExit ? m_core->OnOK() : m_core->OnCancel()) << "ended while starting";
            }
        };
        m_closeAsked = 0;
        ArmTransmitter();
        m_core->OnStart();
        EXPECT_EQ(m_view.m_waits, c.closeAtWait);
        EXPECT_TRUE(m_view.m_warnings.empty()) << m_view.m_warnings.front();
        EXPECT_EQ(m_view.m_ends, (std::vector<std::string>{c.viaExit ? "OK" : "Cancel"}));
        EXPECT_FALSE(m_engine->IsRunning());
        EXPECT_TRUE(m_engine->OpenTransmitter(kArmedTxPort)) << "the transmitter channel is still held";
        m_engine->CloseTransmitter();
        EXPECT_EQ(m_view.m_texts[IDC_START], "Start");
        m_core.reset();
    }
}

TEST(DialogText, NumbersAndDescriptions)
{
    const struct {
        const char* text;
        int value;
    } numbers[] = {{"42", 42},
                   {"  \t-7x", -7},
                   {"+0012", 12},
                   {"", 0},
                   {"x1", 0},
                   {"99999999999", 2147483647},
                   {"-99999999999", -2147483647 - 1}};
    for (const auto& n : numbers)
        EXPECT_EQ(ParseDecimal(n.text), n.value) << n.text;
    EXPECT_EQ(PortEntryText(10), "Com 10");
    EXPECT_EQ(PortOfEntry("Com 10"), 10);
    EXPECT_EQ(PortOfEntry("Co"), 0);
    EXPECT_EQ(SerialSourceText(3), "Serial: Port 3");
    EXPECT_EQ(TcpIpSourceText("1.2.3.4", 5100), "TCP/IP: 1.2.3.4:5100");
}

// The minimum lap in seconds, as its dialog shows it and takes it back: up to an hour,
// up to three decimals after a point or a comma.
TEST(DialogText, MinimumLapSeconds)
{
    EXPECT_EQ(MinLapSecondsText(0), "0.000");
    EXPECT_EQ(MinLapSecondsText(1500), "1.500");
    EXPECT_EQ(MinLapSecondsText(3600000), "3600.000");
    const struct {
        const char* text;
        int ms;  ///< -1: refused
    } cases[] = {
        {"1.5", 1500}, {"1,5", 1500},    {"0.2", 200}, {" 2 ", 2000},     {"", 0},
        {"0", 0},      {".25", 250},     {"3.", 3000}, {"3600", 3600000}, {"3600.000", 3600000},
        {"0.001", 1},  {"3600.001", -1}, {"4000", -1}, {"1.2345", -1},    {"-1", -1},
        {"1.2.3", -1}, {"1e3", -1},      {".", -1},    {"1 5", -1},       {"99999999999", -1},
    };
    for (const auto& c : cases) {
        int ms = -1;
        EXPECT_EQ(ParseMinLapSeconds(c.text, ms) ? ms : -1, c.ms) << '"' << c.text << '"';
    }
}

#ifndef _WIN32
// A whole run on pseudo-terminals: the states, the lamps, one "Lost Connection!".
TEST_F(BridgeDlgCoreTest, StartServesTheWebPageWhereWebListenSaysOrStartsNothing)
{
    ResetDecoderState();
    rig::Pty decoder;
    ArmTransmitter();
    m_txPorts->Link(232, decoder.SlaveName());
    Set("ComType", 1);
    Set("ComPortDec", 232);
    Set("ProtocolType", 3);
    const test_support::LoopbackListener holder;
    Set("WebListen", ("127.0.0.1:" + holder.PortText()).c_str());
    Open();

    // An address another program holds: the two-line box, and nothing opened.
    m_core->OnStart();
    ASSERT_EQ(m_view.m_warnings, (std::vector<std::string>{"The web page cannot be served."}));
    EXPECT_EQ(m_view.m_details.back().rfind("WebListen 127.0.0.1:" + holder.PortText() + ": ", 0), 0u)
        << m_view.m_details.back();
    ExpectIdle();
    EXPECT_FALSE(m_engine->Transmitter().IsBusy()) << "the transmitter channel was opened";

    std::uint16_t port = 0;
    {
        const test_support::LoopbackListener probe;
        port = probe.Port();
    }
    Set("WebListen", ("127.0.0.1:" + std::to_string(port)).c_str());
    m_core->OnStart();
    ASSERT_TRUE(m_engine->IsRunning());
    EXPECT_EQ(m_core->WebView().ServingAt(), "127.0.0.1:" + std::to_string(port));
    // After Stop the page goes on showing how the run ended.
    m_core->OnStart();
    ExpectIdle();
    const test_support::Socket page = test_support::ConnectLoopback(port);
    EXPECT_NE(page, test_support::kNoSocket);
    test_support::CloseSocket(page);
    // Emptied, the next Start serves nothing.
    Set("WebListen", "");
    m_core->OnStart();
    ASSERT_TRUE(m_engine->IsRunning());
    EXPECT_TRUE(m_core->WebView().ServingAt().empty());
    m_core->OnStart();
}

TEST_F(BridgeDlgCoreTest, RunThenLostConnectionOnceThenIdle)
{
    ResetDecoderState();
    rig::PortsFolder ports;
    rig::Pty tx;
    auto decoder = std::make_unique<rig::Pty>();
    ports.Link(231, tx.SlaveName());
    ports.Link(232, decoder->SlaveName());
    ports.Link(233, "/nonexistent/vavi-no-such-port");
    ChooseSerialRun(233, 232);
    Open();

    m_core->OnStart();
    EXPECT_EQ(m_view.m_warnings, (std::vector<std::string>{"Cannot Open Tolvenard Port!"}));
    ExpectIdle();

    Set("ComPortTolTx", 231);
    m_core->OnStart();
    ASSERT_TRUE(m_engine->IsRunning());
    EXPECT_EQ(m_view.m_texts[IDC_START], "Stop");
    EXPECT_EQ(m_view.m_texts[IDC_LED_CONNECTION], "Connected");
    EXPECT_EQ(m_view.Led(IDC_LED_CONNECTION).GetState(), 1u);
    for (unsigned nId : kSetupControls)
        EXPECT_TRUE(m_view.Disabled(nId)) << nId;
    m_core->OnSettings();  // cannot be reached while running; does nothing if it were
    EXPECT_TRUE(m_view.m_portDlgOpenedOn.empty());
    // The run keeps the "Reconnect" and minimum lap it started with: the entries are
    // greyed meanwhile, and a command that reaches the window then does nothing.
    EXPECT_TRUE(m_view.m_menuDisabled[IDM_RECONNECT]);
    EXPECT_TRUE(m_view.m_menuDisabled[IDM_MINLAP]);
    m_core->OnSysCommand(IDM_RECONNECT);
    EXPECT_FALSE(m_view.m_menuChecked[IDM_RECONNECT]);
    m_core->OnSysCommand(IDM_MINLAP);
    EXPECT_TRUE(m_view.m_minLapDlgOpenedOn.empty());
    EXPECT_EQ(m_view.m_waits, 1 + 2) << "each port and the decoder are waited for with the window answering";

    decoder->Send("$01020004D20000EA60\r");
    EXPECT_EQ(tx.ReceiveRecords(1), rig::Record(1234, "0000000"));
    ASSERT_TRUE(rig::WaitUntil([&] { return m_messages.Count(WM_DATA_SENT) == 1; }));
    for (unsigned message : m_messages.Messages())
        m_core->OnPostedMessage(message);
    EXPECT_EQ(m_view.Led(IDC_LED_CROSS).GetState(), 1u);
    EXPECT_EQ(m_view.Led(IDC_LED_DATA).GetState(), 1u);

    decoder.reset();  // unplugged: the reader says so every cycle
    ASSERT_TRUE(rig::WaitUntil([&] { return m_messages.Count(WM_CONNECTION_LOST) >= 2; }));
    m_core->OnConnectionLost();
    m_core->OnConnectionLost();
    EXPECT_EQ(m_view.m_warnings, (std::vector<std::string>{"Cannot Open Tolvenard Port!", "Lost Connection!"}));
    // Only the lost link, which stops a run nobody may be watching, asks for attention.
    EXPECT_EQ(m_view.m_warningsAfterAttention, (std::vector<bool>{false, true}));
    ExpectIdle();
    EXPECT_FALSE(m_view.m_menuDisabled[IDM_RECONNECT]);
    EXPECT_FALSE(m_view.m_menuDisabled[IDM_MINLAP]);

    // Every way out stops a run.
    decoder = std::make_unique<rig::Pty>();
    ports.Relink(232, decoder->SlaveName());
    m_core->OnStart();
    ASSERT_TRUE(m_engine->IsRunning());
    m_core->OnCancel();
    EXPECT_FALSE(m_engine->IsRunning());
    m_core->OnStart();
    ASSERT_TRUE(m_engine->IsRunning());
    m_core->OnOK();
    EXPECT_FALSE(m_engine->IsRunning());
}

// "SilenceS" from the settings file reaches the run: a decoder quiet for longer turns the
// connection lamp yellow, steady, while the caption still says "Connected" and the run
// goes on; its next passing turns it green again. Nothing asks for attention: a quiet
// decoder between heats is no fault.
TEST_F(BridgeDlgCoreTest, AQuietDecoderTurnsTheConnectionLampYellowAndTheRunGoesOn)
{
    ResetDecoderState();
    rig::PrivatePorts ports;
    rig::Pty& tx = ports.Add(239);
    rig::Pty& decoder = ports.Add(240);
    ChooseSerialRun(239, 240);
    Set(kKeySilenceS, 1);
    Open();
    m_core->OnStart();
    ASSERT_TRUE(m_engine->IsRunning());
    EXPECT_EQ(m_view.Led(IDC_LED_CONNECTION).GetState(), 1u);

    std::size_t handled = 0;
    const auto handle = [&] {
        const std::vector<unsigned> messages = m_messages.Messages();
        for (; handled < messages.size(); ++handled)
            m_core->OnPostedMessage(messages[handled]);
    };
    decoder.Send("#");
    ASSERT_TRUE(rig::WaitUntil([&] {
        handle();
        return m_view.Led(IDC_LED_CONNECTION).GetState() == kConnectionLampSilent;
    })) << m_view.Led(IDC_LED_CONNECTION).GetState();
    EXPECT_EQ(m_view.m_texts[IDC_LED_CONNECTION], "Connected");
    EXPECT_EQ(m_view.m_texts[IDC_START], "Stop");

    decoder.Send("$01020004D20000EA60\r");
    EXPECT_EQ(tx.ReceiveRecords(1), rig::Record(1234, "0000000"));
    ASSERT_TRUE(rig::WaitUntil([&] {
        handle();
        return m_view.Led(IDC_LED_CONNECTION).GetState() == 1u;
    }));
    EXPECT_TRUE(m_view.m_warnings.empty());
    EXPECT_EQ(m_messages.Count(WM_CONNECTION_LOST), 0u);
    m_core->OnOK();
}

// A session that ends while a run goes on, with records waiting for a display line that
// flow control holds: the file holds the session's choices at once, before any exit (the
// system ends the process right after), and the waiting records get their bounded chance:
// a line that moves again within it takes every one, a line still held costs the end no
// more than the bound.
TEST_F(BridgeDlgCoreTest, SessionEndWritesTheSettingsAndGivesWaitingRecordsTheirChance)
{
    RIG_NEEDS_THE_LINES_OWN_SIDE();
    const struct {
        const char* name;
        int releaseAfterMs;  // < 0: held throughout
    } cases[] = {{"line moves again within the bound", 300}, {"line held throughout", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig::PrivatePorts ports;
        rig::Pty& tx = ports.Add(237);
        rig::Pty& decoder = ports.Add(238);
        ChooseSerialRun(237, 238);
        Open();
        m_view.m_selected[IDC_PROTOCOL] = SettingValue(ProtocolType::Tranx25);
        m_core->OnSelchangeProtocol();
        m_core->OnStart();
        ASSERT_TRUE(m_engine->IsRunning());

        // The writer holds the channel across each held write, so the queue grows by a
        // record about every write's bound.
        tx.HoldOutput();
        std::string expected;
        // Handled as the window handles them, so that each record queued says so. One
        // passing at a time: passings that come together are queued together, and the
        // window then hears of them once.
        std::size_t handled = 0;
        const std::size_t sentBefore = m_messages.Count(WM_DATA_SENT);
        for (unsigned t = 1; t <= 3; ++t) {
            decoder.Send(rig::Tranx25(std::to_string(500 + t), std::to_string(t) + ".5"));
            expected += rig::Record(500 + t, "0000000");
            ASSERT_TRUE(rig::WaitUntil(
                [&] {
                    const std::vector<unsigned> messages = m_messages.Messages();
                    for (; handled < messages.size(); ++handled)
                        m_core->OnPostedMessage(messages[handled]);
                    return m_messages.Count(WM_DATA_SENT) == sentBefore + t;
                },
                30000));
        }

        std::thread release;
        if (c.releaseAfterMs >= 0) {
            release = std::thread([&tx, &c] {
                rig::SleepMs(c.releaseAfterMs);
                tx.ReleaseOutput();
            });
        }
        const auto before = rig::Clock::now();
        m_core->OnEndSession();
        const long took = rig::ElapsedMs(before);
        if (release.joinable())
            release.join();
        EXPECT_FALSE(m_engine->IsRunning());
        CAppRegistry saved(m_settings.Path());
        int protocol = 0;
        saved.GetInt(kRootMiscl, kSubKeyMiscl, "ProtocolType", protocol, -1);
        EXPECT_EQ(protocol, SettingValue(ProtocolType::Tranx25));
        if (c.releaseAfterMs >= 0) {
            EXPECT_EQ(tx.ReceiveRecords(3, 5000), expected);
        } else {
            EXPECT_GE(took, 900);
            EXPECT_LT(took, 5000);
            tx.ReleaseOutput();
            rig::SleepMs(200);
            EXPECT_LT(rig::CountEtx(tx.Receive()), 3u) << "records were still held when the run stopped";
        }
        m_core.reset();
        m_engine.reset();
    }
}

// The machine is kept awake from each run's start to its end, whichever way it ends,
// and never while the window is idle.
TEST_F(BridgeDlgCoreTest, TheMachineIsKeptAwakeFromStartToTheRunsEnd)
{
    REQUIRE_LOGIN1_STAND_IN(logind);
    rig::PortsFolder ports;
    rig::Pty tx;
    auto decoder = std::make_unique<rig::Pty>();
    ports.Link(234, tx.SlaveName());
    ports.Link(235, decoder->SlaveName());
    ChooseSerialRun(234, 236);  // no such port: Start fails
    Open();
    m_core->OnStart();
    EXPECT_EQ(m_view.m_warnings,
              (std::vector<std::string>{"Initialization Failed! Please Check Settings and Equipment."}));
    EXPECT_TRUE(logind.Taken().empty());

    Set("ComPortDec", 235);
    m_core->OnStart();
    ASSERT_TRUE(m_engine->IsRunning());
    EXPECT_TRUE(logind.HeldComesTo(1));
    m_core->OnStart();  // Stop
    EXPECT_TRUE(logind.HeldComesTo(0));

    m_core->OnStart();
    ASSERT_TRUE(m_engine->IsRunning());
    EXPECT_TRUE(logind.HeldComesTo(1));
    decoder.reset();  // unplugged
    ASSERT_TRUE(rig::WaitUntil([&] { return m_messages.Count(WM_CONNECTION_LOST) >= 1; }));
    m_core->OnConnectionLost();
    EXPECT_TRUE(logind.HeldComesTo(0));

    decoder = std::make_unique<rig::Pty>();
    ports.Relink(235, decoder->SlaveName());
    m_core->OnStart();
    ASSERT_TRUE(m_engine->IsRunning());
    EXPECT_TRUE(logind.HeldComesTo(1));
    m_core->OnOK();
    EXPECT_TRUE(logind.HeldComesTo(0));
    EXPECT_EQ(logind.Taken().size(), 3u);
}
#endif

}  // namespace
