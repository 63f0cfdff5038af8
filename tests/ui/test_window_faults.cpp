// Faults from outside as the operator meets them in the window: a network decoder that
// resets mid-record, a decoder that goes away and comes back with "Reconnect by itself"
// chosen, a decoder that does not answer at Start, a transmitter that vanishes or stops
// draining mid-run, many runs started and stopped with the Start button, and a settings
// file held by a second instance at start-up. Each asserts the boxes shown, the window's
// state, the bytes the transmitter received and that nothing is left open.

#include "core/decode/decoder_state.h"
#include "links/tcp_rules.h"
#include "ui/common/resource.h"
#include "ui/qt/bridge_app.h"
#include "ui/qt/bridge_dlg.h"
#include "ui/qt/led_button.h"

#include "connect_bound.h"
#include "window_rig.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>

#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

using rig::Tranx2;
using window_test::Button;
using window_test::ModalWatcher;
using window_test::Pump;
using window_test::WaitFor;

constexpr unsigned kDataLampRed = 2;

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Descriptors of devices and sockets: what a run opens. The toolkit makes event
/// descriptors of its own the first time a box runs its event loop; those are not
/// counted.
int DeviceDescriptorCount()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            char target[256] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            if (::readlink(link.c_str(), target, sizeof target - 1) > 0) {
                const std::string name = target;
                count += name.rfind("/dev/", 0) == 0 || name.rfind("socket:", 0) == 0;
            }
        }
        ::closedir(dir);
    }
    return count;
}

class WindowFaultTest : public window_test::MainWindowTest {
protected:
    WindowFaultTest() { ResetDecoderState(); }
    ~WindowFaultTest() override { m_dlg.reset(); }  // before the peer goes

    /// A transmitter on COM1 and a Tranx-2 decoder on COM2 or on the loopback peer.
    void Prepare(bool overTcp)
    {
        PrepareSerialRun();
        m_settings.Set(kKeyComType, overTcp ? 0 : 1);
        m_settings.Set(kKeyIPPort, m_peer.Port());
        m_settings.Set(kKeyIPAddress, "127.0.0.1");
    }

    void ClickStart() { Button(m_dlg.get(), "IDC_START")->click(); }

    QString StartText() const { return Button(m_dlg.get(), "IDC_START")->text(); }

    QString ConnectionText() const
    {
        return m_dlg->findChild<QAbstractButton*>(QStringLiteral("IDC_LED_CONNECTION"))->text();
    }

    bool Running() const { return m_dlg->Engine().IsRunning(); }

    unsigned LampState(const char* name) const
    {
        return m_dlg->findChild<CLedButton*>(QString::fromLatin1(name))->GetState();
    }

    /// The colour at the middle of the lamp's icon, as drawn now.
    QColor LampIconPixel(const char* name) const
    {
        CLedButton* pLed = m_dlg->findChild<CLedButton*>(QString::fromLatin1(name));
        const QImage image = pLed->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return image.pixelColor(8, image.height() / 2);
    }

    rig::TcpPeer m_peer;
};

// The records the decoder sent before its reset reach the transmitter; the reset is
// shown once as "Lost Connection!" with the window already back to idle.
TEST_F(WindowFaultTest, NetworkDecoderResettingMidRecordIsShownOnceAndLosesNoRecord)
{
    Prepare(true);
    Open();
    m_watcher.NoteWith([this] { return StartText() + "/" + ConnectionText(); });
    const int descriptors = DeviceDescriptorCount();
    ClickStart();
    ASSERT_TRUE(m_peer.Accept());
    ASSERT_TRUE(Running());

    m_peer.Send(Tranx2(1, 1000) + Tranx2(2, 2000) + Tranx2(3, 3000) + "$01020000");
    m_peer.Reset();
    ASSERT_TRUE(WaitFor([&] { return !m_watcher.Boxes().empty(); }));
    Pump(600);  // late reports of the same loss change nothing

    ASSERT_EQ(m_watcher.Boxes().size(), 1u);
    EXPECT_EQ(m_watcher.Boxes()[0].text, "Lost Connection!");
    EXPECT_EQ(m_watcher.Boxes()[0].note, "Start/Disconnected");
    EXPECT_FALSE(Running());
    EXPECT_EQ(m_tx->ReceiveRecords(3),
              rig::Record(1, "0000000") + rig::Record(2, "0000000") + rig::Record(3, "0000000"));
    EXPECT_EQ(DeviceDescriptorCount(), descriptors);
    EXPECT_TRUE(rig::PortIsFree(kTxPort));
}

// ---- "Reconnect by itself" ---------------------------------------------------------------

/// One entry of the window's menu as the user saw it.
struct MenuEntry {
    QString text;
    bool checkable = false;
    bool checked = false;
    bool enabled = false;
};

/// Opens the window's menu, notes its entries, and chooses the one named `choose`
/// (none: the menu is closed without a choice).
std::vector<MenuEntry> UseWindowMenu(CBridgeDlg& dlg, ModalWatcher& watcher, const QString& choose = QString())
{
    std::vector<MenuEntry> entries;
    watcher.SetHandler([&](QWidget* pWidget) {
        auto* pMenu = qobject_cast<QMenu*>(pWidget);
        if (pMenu == nullptr)
            return;
        QAction* pChosen = nullptr;
        for (QAction* pAction : pMenu->actions()) {
            entries.push_back({pAction->isSeparator() ? QStringLiteral("-") : pAction->text(), pAction->isCheckable(),
                               pAction->isChecked(), pAction->isEnabled()});
            if (!choose.isEmpty() && pAction->text() == choose)
                pChosen = pAction;
        }
        if (pChosen != nullptr && pChosen->isEnabled()) {
            pMenu->setActiveAction(pChosen);
            QTest::keyClick(pMenu, Qt::Key_Return);
        } else {
            pMenu->close();
        }
    });
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(5, 5), dlg.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(&dlg, &request);
    watcher.SetHandler(nullptr);
    return entries;
}

/// The "Reconnect by itself" entry of a menu seen by UseWindowMenu.
MenuEntry ReconnectEntry(const std::vector<MenuEntry>& entries)
{
    for (const MenuEntry& entry : entries) {
        if (entry.text == TEXT_RECONNECT)
            return entry;
    }
    ADD_FAILURE() << "no \"Reconnect by itself\" in the window's menu";
    return {};
}

// The entry sits in the window's menu after a separator, with "Minimum lap..." after it
// and then a separator before About, checked as the setting stands: off at first, on once
// chosen, and stored in the file at once; a run keeps what it started with, so the entry is
// greyed while it goes on.
TEST_F(WindowFaultTest, ReconnectEntrySwitchesTheSettingAndIsGreyedWhileRunning)
{
    Prepare(false);
    Open();
    const std::vector<MenuEntry> first = UseWindowMenu(*m_dlg, m_watcher, TEXT_RECONNECT);
    // The race log's entry comes last, beside About.
    ASSERT_GE(first.size(), 7u);
    const std::size_t n = first.size() - 1;
    EXPECT_EQ(first[n].text, TEXT_RACELOG);
    EXPECT_EQ(first[n - 5].text, "-");
    EXPECT_EQ(first[n - 4].text, TEXT_RECONNECT);
    EXPECT_EQ(first[n - 3].text, TEXT_MINLAP);
    EXPECT_EQ(first[n - 2].text, "-");
    EXPECT_EQ(first[n - 1].text, "&About VavizodudOd...");
    EXPECT_TRUE(first[n - 4].checkable);
    EXPECT_FALSE(first[n - 4].checked) << "off unless chosen";
    EXPECT_TRUE(first[n - 4].enabled);

    int stored = -1;
    m_settings.Registry().GetInt(kRootMiscl, kSubKeyMiscl, kKeyReconnect, stored, -1);
    EXPECT_EQ(stored, 1);
    EXPECT_TRUE(ReconnectEntry(UseWindowMenu(*m_dlg, m_watcher)).checked);

    ClickStart();
    ASSERT_TRUE(Running());
    const MenuEntry whileRunning = ReconnectEntry(UseWindowMenu(*m_dlg, m_watcher, TEXT_RECONNECT));
    EXPECT_FALSE(whileRunning.enabled);
    EXPECT_TRUE(whileRunning.checked);
    ClickStart();
    ASSERT_FALSE(Running());

    UseWindowMenu(*m_dlg, m_watcher, TEXT_RECONNECT);  // off again
    UseWindowMenu(*m_dlg, m_watcher, TEXT_RECONNECT);  // and on
    Button(m_dlg.get(), "IDOK")->click();
    m_dlg.reset();
    m_settings.Reload();
    m_settings.Registry().GetInt(kRootMiscl, kSubKeyMiscl, kKeyReconnect, stored, -1);
    EXPECT_EQ(stored, 1) << "the choice reached the file at EXIT";
    Open();
    EXPECT_TRUE(ReconnectEntry(UseWindowMenu(*m_dlg, m_watcher)).checked);
}

// With "Reconnect by itself" the decoder's line hangs up mid-run and a decoder comes
// back under the same COM number: no box, the run goes on ("Stop", "Connected") with the
// connection lamp grey meanwhile and green again after, and the next passing gets its
// lap from the one before the gap.
TEST_F(WindowFaultTest, WithReconnectALostDecoderGreysTheLampAndNoBoxComes)
{
    Prepare(false);
    m_settings.Set(kKeyReconnect, 1);
    Open();
    ClickStart();
    ASSERT_TRUE(Running());
    EXPECT_EQ(LampState("IDC_LED_CONNECTION"), 1u);
    m_decoder->Send(Tranx2(1, 10000));
    EXPECT_EQ(m_tx->ReceiveRecords(1), rig::Record(1, "0000000"));

    m_decoder->CloseMaster();
    ASSERT_TRUE(WaitFor([&] { return LampState("IDC_LED_CONNECTION") == 0; }, 10000));
    Pump(1500);
    EXPECT_EQ(LampState("IDC_LED_CONNECTION"), 0u);
    EXPECT_TRUE(Running());
    EXPECT_EQ(StartText(), "Stop");
    EXPECT_EQ(ConnectionText(), "Connected");
    EXPECT_TRUE(m_watcher.Boxes().empty());

    m_decoder = &m_ports.Replug(kDecoderPort);
    ASSERT_TRUE(WaitFor([&] { return LampState("IDC_LED_CONNECTION") == 1; }, 15000));
    m_decoder->Send(Tranx2(1, 70000));
    EXPECT_EQ(m_tx->ReceiveRecords(2), rig::Record(1, "0000000") + rig::Record(1, "1000000"));
    EXPECT_TRUE(m_watcher.Boxes().empty());

    ClickStart();
    EXPECT_FALSE(Running());
    EXPECT_EQ(ConnectionText(), "Disconnected");
    EXPECT_EQ(LampState("IDC_LED_CONNECTION"), 0u);
    EXPECT_TRUE(rig::PortIsFree(kDecoderPort));
}

// ---- Start against a decoder that does not answer -----------------------------------

using test_support::ConnectBound;

/// Counts the paint events of a window and its controls.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* pWindow)
    {
        for (QWidget* pWidget : pWindow->findChildren<QWidget*>())
            pWidget->installEventFilter(this);
        pWindow->installEventFilter(this);
    }
    int Count() const { return m_nPaints; }

protected:
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        m_nPaints += pEvent->type() == QEvent::Paint;
        return false;
    }

private:
    int m_nPaints = 0;
};

// While Start waits for the decoder (here 3 s, the connect's bound shortened) the window
// goes on answering: its timers run, it paints when asked, and the clicks and keys of
// the user meanwhile are dropped ("Set TolTX Port" opens nothing, EXIT and Enter do not
// end it). Then it goes on as always: "Initialization Failed! ..." and idle.
TEST_F(WindowFaultTest, StartAgainstASilentDecoderKeepsTheWindowAnsweringAndTakesNoInput)
{
    rig::SilentTcpPeer silent;
    const ConnectBound bound(3000);
    Prepare(true);
    m_settings.Set(kKeyIPPort, silent.Port());
    Open();
    std::vector<QString> dialogs;
    m_watcher.SetHandler([&](QWidget* pWidget) {
        dialogs.push_back(pWidget->objectName());
        pWidget->close();
    });
    PaintCounter paints(m_dlg.get());

    // Everything the probe sees happens inside the click, in the window's own loop.
    QElapsedTimer clock;
    std::vector<qint64> ticks;
    int paintsAsked = -1;
    qint64 repaintAskedAt = -1;
    qint64 repaintSeenAt = -1;
    bool bInputTried = false;
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        ticks.push_back(clock.elapsed());
        if (clock.elapsed() > 500 && repaintAskedAt < 0) {
            paintsAsked = paints.Count();
            repaintAskedAt = clock.elapsed();
            m_dlg->update();
        } else if (repaintAskedAt >= 0 && repaintSeenAt < 0 && paints.Count() > paintsAsked) {
            repaintSeenAt = clock.elapsed();
        }
        if (clock.elapsed() > 800 && !bInputTried) {
            bInputTried = true;
            QTest::mouseClick(Button(m_dlg.get(), "IDC_SET_TX_PORT"), Qt::LeftButton);
            QTest::mouseClick(Button(m_dlg.get(), "IDOK"), Qt::LeftButton);
            QTest::keyClick(m_dlg.get(), Qt::Key_Return);
        }
    });
    clock.start();
    probe.start();
    ClickStart();
    const qint64 clickMs = clock.elapsed();
    probe.stop();

    EXPECT_GE(clickMs, 2500) << "the start did wait for the decoder";
    qint64 longestGap = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i)
        longestGap = std::max(longestGap, ticks[i] - ticks[i - 1]);
    ASSERT_FALSE(ticks.empty()) << "the window ran no timer during the wait";
    EXPECT_LT(ticks.front(), 1000);
    EXPECT_LT(longestGap, 1000) << "the window did not answer for " << longestGap << " ms";
    ASSERT_GE(repaintAskedAt, 0);
    ASSERT_GE(repaintSeenAt, 0) << "no repaint while the start waited";
    EXPECT_LT(repaintSeenAt - repaintAskedAt, 1000);
    EXPECT_TRUE(bInputTried);
    EXPECT_TRUE(dialogs.empty()) << dialogs.front().toStdString();
    EXPECT_TRUE(m_dlg->isVisible()) << "a click or key during the wait ended the window";

    ASSERT_EQ(m_watcher.Boxes().size(), 1u);
    EXPECT_EQ(m_watcher.Boxes()[0].text, "Initialization Failed! Please Check Settings and Equipment.");
    EXPECT_EQ(m_watcher.Boxes()[0].ownerName, "IDD_BRIDGE_DIALOG");
    EXPECT_FALSE(Running());
    EXPECT_EQ(StartText(), "Start");
    EXPECT_EQ(ConnectionText(), "Disconnected");
    EXPECT_TRUE(rig::PortIsFree(kTxPort));
}

// The window is closed (the close box, the window manager) while Start waits for a
// decoder that does not answer, with the full 21 s connect bound: the connect is cut
// short, no box comes, and the window ends at once with the ports released.
TEST_F(WindowFaultTest, ClosingTheWindowWhileStartWaitsEndsItAtOnce)
{
    rig::SilentTcpPeer silent;
    Prepare(true);
    m_settings.Set(kKeyIPPort, silent.Port());
    Open();
    QElapsedTimer clock;
    qint64 closedAt = -1;
    QTimer::singleShot(500, [&] {
        closedAt = clock.elapsed();
        m_dlg->close();
    });
    clock.start();
    ClickStart();
    const qint64 returnedAt = clock.elapsed();

    ASSERT_GE(closedAt, 0);
    EXPECT_LT(returnedAt - closedAt, 1000);
    EXPECT_FALSE(m_dlg->isVisible());
    EXPECT_EQ(m_dlg->result(), QDialog::Rejected);
    EXPECT_TRUE(m_watcher.Boxes().empty()) << m_watcher.Boxes()[0].text.toStdString();
    EXPECT_FALSE(Running());
    EXPECT_TRUE(rig::PortIsFree(kTxPort));
}

// The transmitter is unplugged, or holds its line, mid-run: no box is shown (the
// decoder's link is fine), the data lamp shows the red lamp, steady, and passings no
// longer flash it. When the device is back under the same COM number, or the line
// drains, the lamp returns to its flashes and the records held back meanwhile arrive.
// "Stop" brings the window back to idle within the stop's bounds, both ports released.
class TransmitterFault : public WindowFaultTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TransmitterFault, DataLampShowsRedUntilTheLineIsBack)
{
    const bool vanishes = GetParam();
    Prepare(false);
    Open();
    ClickStart();
    ASSERT_TRUE(Running());
    m_decoder->Send(Tranx2(1, 1000));
    EXPECT_EQ(m_tx->ReceiveRecords(1), rig::Record(1, "0000000"));

    if (vanishes)
        m_tx->CloseMaster();
    else
        m_tx->HoldOutput();
    m_decoder->Send(Tranx2(2, 2000));
    // Held: a write waits out its 3 s bound first. Gone: the next write fails.
    ASSERT_TRUE(WaitFor([&] { return LampState("IDC_LED_DATA") == kDataLampRed; }, 10000));
    const QColor red = LampIconPixel("IDC_LED_DATA");
    EXPECT_GT(red.red(), 150) << red.name().toStdString();
    EXPECT_LT(red.green(), 80) << red.name().toStdString();

    m_decoder->Send(Tranx2(3, 3000));
    bool bLeftRed = false;
    WaitFor(
        [&] {
            bLeftRed |= LampState("IDC_LED_DATA") != kDataLampRed;
            return false;
        },
        1200);  // a flash would light and go dark again within this
    EXPECT_FALSE(bLeftRed) << "a passing flashed the lamp of a line that takes nothing";
    EXPECT_TRUE(m_watcher.Boxes().empty());
    EXPECT_TRUE(Running());
    EXPECT_EQ(ConnectionText(), "Connected");

    rig::Pty* pLine = m_tx;
    std::string expected = rig::Record(1, "0000000");
    if (vanishes) {
        pLine = &m_ports.Replug(kTxPort);
        expected.clear();
    } else {
        m_tx->ReleaseOutput();
    }
    expected += rig::Record(2, "0000000") + rig::Record(3, "0000000");
    ASSERT_TRUE(WaitFor([&] { return LampState("IDC_LED_DATA") != kDataLampRed; }, 10000));
    EXPECT_TRUE(WaitFor([&] { return rig::CountEtx(pLine->Receive()) >= (vanishes ? 2u : 3u); }));
    EXPECT_EQ(pLine->Receive(), expected);

    bool bFlashed = false;
    m_decoder->Send(Tranx2(4, 4000));
    EXPECT_TRUE(WaitFor([&] {
        bFlashed |= LampState("IDC_LED_DATA") == 1;
        return bFlashed;
    }));
    EXPECT_NE(LampIconPixel("IDC_LED_DATA"), red);

    const auto before = rig::Clock::now();
    ClickStart();
    EXPECT_LT(rig::ElapsedMs(before), 15000);
    EXPECT_FALSE(Running());
    EXPECT_EQ(StartText(), "Start");
    EXPECT_EQ(ConnectionText(), "Disconnected");
    EXPECT_EQ(LampState("IDC_LED_DATA"), 0u);
    EXPECT_TRUE(m_watcher.Boxes().empty());
    EXPECT_TRUE(rig::PortIsFree(kDecoderPort));
    EXPECT_TRUE(rig::PortIsFree(kTxPort));
}

INSTANTIATE_TEST_SUITE_P(Both, TransmitterFault, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Vanishes" : "StopsDraining");
                         });

// An address that was never set ("0.0.0.0", the window's own default) or the broadcast
// address reaches nothing: "Start" says so at once, the window stays idle, and a
// service listening on this machine at the decoder's port is never reached.
TEST_F(WindowFaultTest, UnsetOrBroadcastDecoderAddressFailsTheStartWithoutConnecting)
{
    Prepare(true);
    Open();
    for (const char* address : {"0.0.0.0", "255.255.255.255"}) {
        m_settings.Set(kKeyIPAddress, address);
        const auto before = rig::Clock::now();
        ClickStart();
        EXPECT_LT(rig::ElapsedMs(before), 3000) << address;
        EXPECT_FALSE(Running()) << address;
        EXPECT_EQ(StartText(), "Start");
    }
    ASSERT_EQ(m_watcher.Boxes().size(), 2u);
    for (const window_test::SeenBox& box : m_watcher.Boxes())
        EXPECT_EQ(box.text, "Initialization Failed! Please Check Settings and Equipment.");
    EXPECT_FALSE(m_peer.Accept(300)) << "the start reached a local service";
    EXPECT_TRUE(rig::PortIsFree(kTxPort));
}

// "Start" and "Stop", over and over, a passing in every run, alternating a serial and
// a network decoder: every passing arrives, no box is shown, and the descriptors and
// threads are those of the first runs. 500 runs; VAVI_FAULT_CYCLES sets another count.
TEST_F(WindowFaultTest, ManyRunsFromTheStartButtonLeakNothing)
{
    const int cycles = rig::CycleCount();
    const int warmUp = cycles < 100 ? cycles / 4 : 20;
    Prepare(false);
    Open();
    int descriptors = 0;
    int threads = 0;
    std::string expected;
    for (int i = 0; i < cycles; ++i) {
        if (i == warmUp) {
            descriptors = DeviceDescriptorCount();
            threads = rig::ThreadCount();
        }
        SCOPED_TRACE("run " + std::to_string(i));
        const bool overTcp = i % 2 == 1;
        m_settings.Set(kKeyComType, overTcp ? 0 : 1);
        ClickStart();
        ASSERT_TRUE(Running());
        if (overTcp) {
            ASSERT_TRUE(m_peer.Accept());
        }
        const unsigned transponder = static_cast<unsigned>(i + 1);
        const std::string passing = Tranx2(transponder, 1000);
        overTcp ? m_peer.Send(passing) : m_decoder->Send(passing);
        expected += rig::Record(transponder, "0000000");
        ASSERT_EQ(m_tx->ReceiveRecords(static_cast<std::size_t>(i) + 1), expected);
        ClickStart();
        ASSERT_FALSE(Running());
        m_peer.Close();
        Pump(20);  // the lamps' and the posted messages' events
    }
    EXPECT_TRUE(m_watcher.Boxes().empty());
    EXPECT_EQ(DeviceDescriptorCount(), descriptors);
    EXPECT_TRUE(rig::WaitUntil([&] { return rig::ThreadCount() <= threads; }, 5000));
    EXPECT_TRUE(rig::PortIsFree(kTxPort));
    EXPECT_TRUE(rig::PortIsFree(kDecoderPort));
}

// A second instance starting while the first holds the settings file: it says
// "Sharing Violation." before its window appears, works from defaults, and writes
// nothing at its exit, so the first instance's file stays whole.
TEST(WindowSettingsFault, SecondInstanceSaysSharingViolationAndLeavesTheFileAlone)
{
    const rig::TempFolder dir("vavi-window-faults");
    const std::string path = dir / "VavizodudOd.TOL";
    {
        CAppRegistry first(path);
        first.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComPortTolTx, 7);
    }
    const std::string before = FileBytes(path);
    ASSERT_FALSE(before.empty());

    const int holder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    {
        ModalWatcher watcher;
        bool bWindowSeen = false;
        watcher.NoteWith([] {
            return window_test::ShownBridgeDlg() ? QStringLiteral("window shown") : QStringLiteral("no window");
        });
        watcher.SetHandler([&](QWidget* pWidget) {
            if (auto* pDlg = qobject_cast<CBridgeDlg*>(pWidget)) {
                bWindowSeen = true;
                EXPECT_EQ(pDlg->findChild<QLabel*>(QStringLiteral("IDC_TX_PORT"))->text(), "1")
                    << "the second instance works from the default, not the file's 7";
                Button(pWidget, "IDOK")->click();
            }
        });
        CAppRegistry second(path);
        CBridgeApp app(second);
        EXPECT_FALSE(app.InitInstance());
        ASSERT_EQ(watcher.Boxes().size(), 1u);
        EXPECT_EQ(watcher.Boxes()[0].text, "Sharing Violation.");
        EXPECT_EQ(watcher.Boxes()[0].note, "no window");
        EXPECT_TRUE(bWindowSeen);
    }
    ::close(holder);
    EXPECT_EQ(FileBytes(path), before);
}

// "Minimum lap..." opens its dialog on the stored minimum in seconds (0.000 for a file
// that never had one), says in a box what to enter when OK finds no minimum lap and stays
// open, and stores what it takes at once. A run then keeps a doubled detection off the
// transmitter's line, the next lap counted from the passing before it, and while it goes
// on the entry is greyed.
TEST_F(WindowFaultTest, MinimumLapFromTheMenuKeepsADoubledDetectionOffTheLine)
{
    Prepare(false);
    Open();
    QString title;
    QString openedWith;
    int typed = 0;
    m_watcher.SetHandler([&](QWidget* pWidget) {
        if (auto* pMenu = qobject_cast<QMenu*>(pWidget)) {
            for (QAction* pAction : pMenu->actions()) {
                if (pAction->text() == TEXT_MINLAP) {
                    pMenu->setActiveAction(pAction);
                    QTest::keyClick(pMenu, Qt::Key_Return);
                }
            }
            return;
        }
        if (pWidget->objectName() != "IDD_MINLAP")
            return;
        auto* pField = pWidget->findChild<QLineEdit*>(QStringLiteral("IDC_MINLAP_SECONDS"));
        if (typed == 0) {
            title = pWidget->windowTitle();
            openedWith = pField->text();
            // An hour and more is no minimum lap.
            pField->clear();
            QTest::keyClicks(pField, QStringLiteral("4000"));
            ++typed;
            // Clicked from the event loop: the box it brings runs a loop of its own, in
            // which the watcher (whose timer does not fire inside its own call) closes it.
            QMetaObject::invokeMethod(Button(pWidget, "IDOK"), "click", Qt::QueuedConnection);
        } else if (typed == 1 && !m_watcher.Boxes().empty()) {
            // A letter never reaches the field; a comma is a decimal point.
            pField->clear();
            QTest::keyClicks(pField, QStringLiteral("1,5x"));
            ++typed;
            // The docs' picture of the dialog, taken on request (scripts/race-log-screenshots.sh).
            if (const char* shot = std::getenv("VAVI_MINLAP_SCREENSHOT")) {
                EXPECT_TRUE(pWidget->grab().save(QString::fromLocal8Bit(shot)));
            }
            QMetaObject::invokeMethod(Button(pWidget, "IDOK"), "click", Qt::QueuedConnection);
        }
    });
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(5, 5), m_dlg->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(m_dlg.get(), &request);
    m_watcher.SetHandler(nullptr);

    EXPECT_EQ(title, TEXT_MINLAP_TITLE);
    EXPECT_EQ(openedWith, "0.000");
    ASSERT_EQ(m_watcher.Boxes().size(), 1u);
    EXPECT_EQ(m_watcher.Boxes()[0].text, TEXT_MINLAP_REFUSED);
    int stored = -1;
    EXPECT_TRUE(m_settings.Registry().GetIntIfSet(kRootMiscl, kSubKeyMiscl, kKeyMinLapMs, stored));
    EXPECT_EQ(stored, 1500);

    ClickStart();
    ASSERT_TRUE(Running());
    // Transponder 7 at 10 s, seen again 0.4 s later, then at 20 s: laps 0 and 10 s.
    m_decoder->Send(Tranx2(7, 10000) + Tranx2(7, 10400) + Tranx2(7, 20000));
    EXPECT_EQ(m_tx->ReceiveRecords(2), rig::Record(7, "0000000") + rig::Record(7, "0100000"));
    for (const MenuEntry& entry : UseWindowMenu(*m_dlg, m_watcher)) {
        if (entry.text == TEXT_MINLAP) {
            EXPECT_FALSE(entry.enabled) << "the run keeps the minimum it started with";
        }
    }
    EXPECT_EQ(m_dlg->Engine().RunShortLaps(), 1u);
    ClickStart();
    ASSERT_FALSE(Running());
    EXPECT_EQ(m_tx->Receive(), rig::Record(7, "0000000") + rig::Record(7, "0100000"));
}

}  // namespace
