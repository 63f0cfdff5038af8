// The main window as the operator uses it: its template, the settings it reads on a first
// run, a whole run against pseudo-terminal devices with the real engine, the lamps, the
// lost link, and every way out.

#include "ui/qt/bridge_dlg.h"
#include "ui/qt/dialog_resources.h"
#include "ui/qt/dialog_units.h"
#include "ui/qt/led_button.h"

#include "locale_rig.h"
#include "window_rig.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using window_test::Button;
using window_test::ModalWatcher;
using window_test::Pump;
using window_test::WaitFor;
using Entries = std::vector<std::string>;

const std::string kFirstPassing = "$01020004D20000EA60\r";  // transponder 1234

class WindowTest : public window_test::MainWindowTest {
protected:
    template <typename T = QWidget>
    T* Control(const char* name) const
    {
        T* pControl = m_dlg->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(pControl, nullptr) << name;
        return pControl;
    }
    CLedButton* Lamp(const char* name) const { return Control<CLedButton>(name); }
    QString Text(const char* name) const
    {
        if (auto* pLabel = m_dlg->findChild<QLabel*>(QString::fromLatin1(name)))
            return pLabel->text();
        return Control<QAbstractButton>(name)->text();
    }

    void ExpectIdle() const
    {
        EXPECT_EQ(Text("IDC_START"), "Start");
        for (const char* name :
             {"IDC_START", "IDC_SET_TX_PORT", "IDC_SETTINGS", "IDC_COM_TYPE", "IDC_PROTOCOL", "IDOK"})
            EXPECT_TRUE(Control(name)->isEnabled()) << name;
        EXPECT_EQ(Text("IDC_LED_CONNECTION"), "Disconnected");
        for (const char* name : {"IDC_LED_CONNECTION", "IDC_LED_STATUS", "IDC_LED_CROSS", "IDC_LED_DATA"})
            EXPECT_EQ(Lamp(name)->GetState(), 0u) << name;
        EXPECT_FALSE(m_dlg->Engine().IsRunning());
    }

    void ExpectRunning() const
    {
        EXPECT_EQ(Text("IDC_START"), "Stop");
        for (const char* name : {"IDC_SET_TX_PORT", "IDC_SETTINGS", "IDC_COM_TYPE", "IDC_PROTOCOL"})
            EXPECT_FALSE(Control(name)->isEnabled()) << name;
        EXPECT_TRUE(Control("IDC_START")->isEnabled());
        EXPECT_TRUE(Control("IDOK")->isEnabled());
        EXPECT_EQ(Text("IDC_LED_CONNECTION"), "Connected");
        EXPECT_EQ(Lamp("IDC_LED_CONNECTION")->GetState(), 1u);
        EXPECT_TRUE(m_dlg->Engine().IsRunning());
    }
};

// ---- the window as it opens --------------------------------------------------------

TEST_F(WindowTest, FirstRunShowsTheTemplateAndStoresTheWindowDefaultsInOrder)
{
    CBridgeDlg& dlg = Open();

    EXPECT_EQ(m_settings.Entries(),
              (Entries{"ComPortTolTx=1", "ComType=1", "ProtocolType=2", "ComPortDec=0", "Reconnect=0"}));

    EXPECT_EQ(dlg.windowTitle(), "VavizodudOd");
    EXPECT_FALSE(dlg.windowIcon().isNull());
    const struct {
        const char* name;
        const char* text;
    } captions[] = {
        {"IDOK", "EXIT"},
        {"IDC_SET_TX_PORT", "Set TolTX Port"},
        {"IDC_TX_PORT", "1"},
        {"IDC_START", "Start"},
        {"IDC_SETTINGS", "Settings"},
        {"IDC_SOURCE", "Serial: Port 0"},
        {"IDC_LED_CONNECTION", "Disconnected"},
        {"IDC_LED_STATUS", "Status Received"},
        {"IDC_LED_DATA", "Data"},
        {"IDC_LED_CROSS", "Cross Received"},
    };
    for (const auto& caption : captions)
        EXPECT_EQ(Text(caption.name), caption.text) << caption.name;

    QStringList frames;
    for (QGroupBox* pFrame : dlg.findChildren<QGroupBox*>())
        frames << pFrame->title();
    frames.sort();
    EXPECT_EQ(frames, (QStringList{"Setup Data Source", "Setup Tolvenard Transmitter"}));
    QStringList labels;
    for (QLabel* pLabel : dlg.findChildren<QLabel*>())
        labels << pLabel->text();
    EXPECT_TRUE(labels.contains("Com Type"));
    EXPECT_TRUE(labels.contains("Protocol"));

    auto* pComType = Control<QComboBox>("IDC_COM_TYPE");
    auto* pProtocol = Control<QComboBox>("IDC_PROTOCOL");
    ASSERT_EQ(pComType->count(), 2);
    EXPECT_EQ(pComType->itemText(0), "Network");
    EXPECT_EQ(pComType->itemText(1), "Serial");
    EXPECT_EQ(pComType->currentText(), "Serial");
    const QStringList protocols = {"Zuvadozo TSD",           "Zuvadozo IDEC", "RMonitor", "AMB Tranx-2/Compatibility",
                                   "AMB Tranx-2.5/Enhanced", "AMB Tranx-3/P3"};
    ASSERT_EQ(pProtocol->count(), protocols.size());
    for (int n = 0; n < protocols.size(); ++n)
        EXPECT_EQ(pProtocol->itemText(n), protocols[n]);
    EXPECT_EQ(pProtocol->currentText(), "RMonitor");

    ExpectIdle();
    EXPECT_TRUE(Button(&dlg, "IDOK")->isDefault());

    // Laid out in dialog units of the window's font, at a fixed size.
    const CDialogUnits du(dlg.font());
    EXPECT_EQ(dlg.size(), du.Size(320, 191));
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    EXPECT_EQ(Control("IDOK")->geometry(), du.Rect(260, 8, 52, 19));
    EXPECT_EQ(Control("IDC_START")->geometry(), du.Rect(105, 155, 61, 20));
    EXPECT_EQ(Control("IDC_LED_DATA")->geometry(), du.Rect(208, 23, 35, 12));

    // Tab order is template order; the lamps take no focus.
    EXPECT_EQ(window_test::TabOrder(&dlg), (std::vector<QString>{"IDOK", "IDC_SET_TX_PORT", "IDC_START", "IDC_COM_TYPE",
                                                                 "IDC_PROTOCOL", "IDC_SETTINGS"}));
}

struct StoredSource {
    const char* name;
    int comType;
    int comTypeIndex;  ///< selection shown in "Com Type"; -1 for none
    const char* description;
    Entries entries;
};

void PrintTo(const StoredSource& c, std::ostream* os)
{
    *os << c.name;
}

class StoredSourceTest : public WindowTest, public ::testing::WithParamInterface<StoredSource> {};

TEST_P(StoredSourceTest, DescriptionFollowsTheStoredLinkType)
{
    const StoredSource& c = GetParam();
    m_settings.Set(kKeyComType, c.comType);
    Open();
    EXPECT_EQ(Text("IDC_SOURCE"), c.description);
    EXPECT_EQ(Control<QComboBox>("IDC_COM_TYPE")->currentIndex(), c.comTypeIndex);
    EXPECT_EQ(m_settings.Entries(), c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    LinkTypes, StoredSourceTest,
    ::testing::Values(
        // Showing the network form stores its defaults, though the address read returns nothing.
        StoredSource{
            "Network",
            0,
            0,
            "TCP/IP: 0.0.0.0:5100",
            {"ComType=0", "ComPortTolTx=1", "ProtocolType=2", "IPPort=5100", "IPAddress='0.0.0.0'", "Reconnect=0"}},
        StoredSource{"Serial",
                     1,
                     1,
                     "Serial: Port 0",
                     {"ComType=1", "ComPortTolTx=1", "ProtocolType=2", "ComPortDec=0", "Reconnect=0"}},
        StoredSource{
            "Unknown",
            7,
            -1,
            "TCP/IP: 0.0.0.0:5100",
            {"ComType=7", "ComPortTolTx=1", "ProtocolType=2", "IPPort=5100", "IPAddress='0.0.0.0'", "Reconnect=0"}}),
    [](const ::testing::TestParamInfo<StoredSource>& info) { return std::string(info.param.name); });

TEST_F(WindowTest, StoredNetworkSettingsAreShown)
{
    m_settings.Set(kKeyComType, 0);
    m_settings.Set(kKeyIPPort, 6001);
    m_settings.Set(kKeyIPAddress, "10.1.2.3");
    m_settings.Set(kKeyComPortTolTx, 12);
    Open();
    EXPECT_EQ(Text("IDC_SOURCE"), "TCP/IP: 10.1.2.3:6001");
    EXPECT_EQ(Text("IDC_TX_PORT"), "12");
}

// ---- a run --------------------------------------------------------------------------

TEST_F(WindowTest, RunFlashesTheLampsAndCarriesThePassingToTheTransmitter)
{
    PrepareSerialRun();
    Open();

    Button(m_dlg.get(), "IDC_START")->click();
    ExpectRunning();
    for (const char* name : {"IDC_LED_STATUS", "IDC_LED_CROSS", "IDC_LED_DATA"})
        EXPECT_EQ(Lamp(name)->GetState(), 0u) << name;

    // A status mark, then a first passing: all three lamps light, then go dark by themselves.
    bool bStatusLit = false, bCrossLit = false, bDataLit = false;
    m_decoder->Send("#" + kFirstPassing);
    EXPECT_TRUE(WaitFor([&] {
        bStatusLit |= Lamp("IDC_LED_STATUS")->GetState() == 1;
        bCrossLit |= Lamp("IDC_LED_CROSS")->GetState() == 1;
        bDataLit |= Lamp("IDC_LED_DATA")->GetState() == 1;
        return bStatusLit && bCrossLit && bDataLit;
    }));
    EXPECT_EQ(m_tx->ReceiveRecords(1), rig::Record(1234, "0000000"));
    EXPECT_TRUE(WaitFor([&] {
        return Lamp("IDC_LED_STATUS")->GetState() == 0 && Lamp("IDC_LED_CROSS")->GetState() == 0
               && Lamp("IDC_LED_DATA")->GetState() == 0;
    }));
    EXPECT_EQ(Lamp("IDC_LED_CONNECTION")->GetState(), 1u);

    Button(m_dlg.get(), "IDC_START")->click();
    ExpectIdle();
    EXPECT_TRUE(rig::PortIsFree(kTxPort));
    EXPECT_TRUE(rig::PortIsFree(kDecoderPort));
    EXPECT_TRUE(m_watcher.Boxes().empty());
    EXPECT_TRUE(m_dlg->isVisible());
}

TEST_F(WindowTest, DecoderGoneStopsTheRunAndSaysSoOnce)
{
    PrepareSerialRun();
    Open();
    m_watcher.NoteWith([this] { return Text("IDC_START") + "/" + Text("IDC_LED_CONNECTION"); });
    Button(m_dlg.get(), "IDC_START")->click();
    ExpectRunning();

    m_decoder->CloseMaster();
    ASSERT_TRUE(WaitFor([&] { return !m_watcher.Boxes().empty(); }));
    // Late reports of the same loss, queued before the reader ended, change nothing.
    Pump(600);

    ASSERT_EQ(m_watcher.Boxes().size(), 1u);
    const window_test::SeenBox& box = m_watcher.Boxes().front();
    EXPECT_EQ(box.text, "Lost Connection!");
    EXPECT_EQ(box.title, "VavizodudOd");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.buttons, (std::vector<QString>{"OK"}));
    EXPECT_EQ(box.note, "Start/Disconnected") << "the window was not idle while the box was shown";
    ExpectIdle();
    EXPECT_TRUE(rig::PortIsFree(kTxPort));
}

TEST_F(WindowTest, LostLinkWhileIdleChangesNothing)
{
    Open();
    plat::PostMessage(m_dlg->NotifyTarget(), WM_CONNECTION_LOST, 0, 0);
    Pump(200);
    EXPECT_TRUE(m_watcher.Boxes().empty());
    ExpectIdle();
}

TEST_F(WindowTest, StartWithoutTransmitterPortDoesNothing)
{
    m_settings.Set(kKeyComPortTolTx, 0);
    Open();
    const Entries before = m_settings.Entries();
    Button(m_dlg.get(), "IDC_START")->click();
    Pump(200);
    EXPECT_TRUE(m_watcher.Boxes().empty());
    ExpectIdle();
    EXPECT_EQ(Text("IDC_TX_PORT"), "0");
    EXPECT_EQ(m_settings.Entries(), before);
}

struct StartFailure {
    const char* name;
    bool bTxPresent;
    bool bDecoderPresent;
    const char* message;
};

void PrintTo(const StartFailure& c, std::ostream* os)
{
    *os << c.name;
}

class StartFailureTest : public WindowTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, WarnsAndStaysIdle)
{
    const StartFailure& c = GetParam();
    if (c.bTxPresent)
        m_ports.Add(kTxPort);
    if (c.bDecoderPresent)
        m_ports.Add(kDecoderPort);
    m_ports.HideTheRest();
    m_settings.Set(kKeyComPortTolTx, kTxPort);
    m_settings.Set(kKeyComType, 1);
    m_settings.Set(kKeyComPortDec, kDecoderPort);
    Open();

    Button(m_dlg.get(), "IDC_START")->click();
    ASSERT_EQ(m_watcher.Boxes().size(), 1u);
    EXPECT_EQ(m_watcher.Boxes()[0].text, c.message);
    EXPECT_EQ(m_watcher.Boxes()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(m_watcher.Boxes()[0].buttons, (std::vector<QString>{"OK"}));
    ExpectIdle();
    if (c.bTxPresent) {
        EXPECT_TRUE(rig::PortIsFree(kTxPort));
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, StartFailureTest,
                         ::testing::Values(StartFailure{"NoTransmitter", false, true, "Cannot Open Tolvenard Port!"},
                                           StartFailure{"NoDecoder", true, false,
                                                        "Initialization Failed! Please Check Settings and Equipment."}),
                         [](const ::testing::TestParamInfo<StartFailure>& info) {
                             return std::string(info.param.name);
                         });

// ---- lamps ---------------------------------------------------------------------------

TEST_F(WindowTest, FlashLastsUntilHalfASecondAfterTheLatestMessage)
{
    Open();
    CLedButton* pCross = Lamp("IDC_LED_CROSS");
    CLedButton* pStatus = Lamp("IDC_LED_STATUS");

    // Status and passing lamps both use timer 1; each keeps its own.
    plat::PostMessage(m_dlg->NotifyTarget(), WM_STATUS_RECEIVED, 0, 0);
    plat::PostMessage(m_dlg->NotifyTarget(), WM_CROSS_RECEIVED, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return pCross->GetState() == 1 && pStatus->GetState() == 1; }));
    Pump(300);
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    plat::PostMessage(m_dlg->NotifyTarget(), WM_CROSS_RECEIVED, 0, 0);

    // The passing lamp never goes dark before 500 ms after the second message, while the
    // status lamp goes dark on its own time.
    bool bCrossDarkEarly = false;
    while (sinceSecond.elapsed() < 450) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (sinceSecond.elapsed() < 450)
            bCrossDarkEarly |= pCross->GetState() == 0;
    }
    EXPECT_FALSE(bCrossDarkEarly);
    EXPECT_TRUE(WaitFor([&] { return pStatus->GetState() == 0; }));
    EXPECT_TRUE(WaitFor([&] { return pCross->GetState() == 0; }));
}

TEST_F(WindowTest, LampsIgnoreClicksAndKeys)
{
    Open();
    const Entries before = m_settings.Entries();
    for (const char* name : {"IDC_LED_CONNECTION", "IDC_LED_STATUS", "IDC_LED_DATA", "IDC_LED_CROSS"}) {
        CLedButton* pLamp = Lamp(name);
        QTest::mouseClick(pLamp, Qt::LeftButton);
        QTest::keyClick(pLamp, Qt::Key_Space);
        EXPECT_EQ(pLamp->GetState(), 0u) << name;
    }
    Pump(100);
    EXPECT_TRUE(m_watcher.Boxes().empty());
    EXPECT_TRUE(m_dlg->isVisible());
    ExpectIdle();
    EXPECT_EQ(m_settings.Entries(), before);
}

// ---- keys and ways out ------------------------------------------------------------------

TEST_F(WindowTest, EscapeDoesNothingInEitherState)
{
    PrepareSerialRun();
    Open();
    QTest::keyClick(m_dlg.get(), Qt::Key_Escape);
    QTest::keyClick(Control("IDC_COM_TYPE"), Qt::Key_Escape);
    Pump(50);
    EXPECT_TRUE(m_dlg->isVisible());
    ExpectIdle();

    Button(m_dlg.get(), "IDC_START")->click();
    QTest::keyClick(m_dlg.get(), Qt::Key_Escape);
    QTest::keyClick(Control("IDC_START"), Qt::Key_Escape);
    Pump(50);
    EXPECT_TRUE(m_dlg->isVisible());
    ExpectRunning();
}

TEST_F(WindowTest, EnterOnAClosedListActivatesExit)
{
    Open();
    QWidget* pComType = Control("IDC_COM_TYPE");
    pComType->setFocus();
    QTest::keyClick(pComType, Qt::Key_Return);
    EXPECT_FALSE(m_dlg->isVisible());
    EXPECT_EQ(m_dlg->result(), QDialog::Accepted);
}

enum class WayOut { Exit, CloseBox };

void PrintTo(WayOut wayOut, std::ostream* os)
{
    *os << (wayOut == WayOut::Exit ? "EXIT" : "close box");
}

class WayOutTest : public WindowTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(WayOutTest, StopsTheRunAndTheSettingsReachTheFile)
{
    PrepareSerialRun();
    Open();
    // A change made in this session, to be found in the file after the exit.
    QTest::keyClick(Control("IDC_PROTOCOL"), Qt::Key_Down);
    ASSERT_EQ(Control<QComboBox>("IDC_PROTOCOL")->currentIndex(), SettingValue(ProtocolType::Tranx25));
    Button(m_dlg.get(), "IDC_START")->click();
    ExpectRunning();

    if (GetParam() == WayOut::Exit)
        Button(m_dlg.get(), "IDOK")->click();
    else
        m_dlg->close();

    EXPECT_FALSE(m_dlg->isVisible());
    EXPECT_EQ(m_dlg->result(), GetParam() == WayOut::Exit ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_FALSE(m_dlg->Engine().IsRunning());
    EXPECT_TRUE(rig::PortIsFree(kTxPort));
    EXPECT_TRUE(rig::PortIsFree(kDecoderPort));

    m_dlg.reset();
    m_settings.Reload();
    EXPECT_EQ(m_settings.Entries(),
              (Entries{"ComPortTolTx=1", "ComType=1", "ProtocolType=4", "ComPortDec=2", "Reconnect=0"}));
}

INSTANTIATE_TEST_SUITE_P(Both, WayOutTest, ::testing::Values(WayOut::Exit, WayOut::CloseBox),
                         [](const ::testing::TestParamInfo<WayOut>& info) {
                             return std::string(info.param == WayOut::Exit ? "Exit" : "CloseBox");
                         });

// ---- under the user's locale -------------------------------------------------------------

class WindowLocaleTest : public WindowTest, public ::testing::WithParamInterface<const char*> {};

// The toolkit puts the whole process in the user's locale as it starts, as done here.
// The texts the window shows, the records it carries and the settings it saves keep the
// numbers of the C locale: no grouped port, no lost fraction in a Tranx-2.5 time.
TEST_P(WindowLocaleTest, TextsRecordsAndSettingsKeepTheirNumbers)
{
    testlocale::ScopedProcessLocale locale(GetParam());
    if (!locale.Active())
        GTEST_SKIP() << locale.Why();

    m_settings.Set(kKeyComType, 0);
    m_settings.Set(kKeyIPAddress, "10.1.2.3");
    m_settings.Set(kKeyIPPort, 65001);
    Open();
    EXPECT_EQ(Text("IDC_SOURCE"), "TCP/IP: 10.1.2.3:65001");
    m_dlg.reset();

    PrepareSerialRun();
    m_settings.Set(kKeyProtocolType, SettingValue(ProtocolType::Tranx25));
    Open();
    EXPECT_EQ(Text("IDC_SOURCE"), "Serial: Port 2");
    EXPECT_EQ(Text("IDC_TX_PORT"), "1");
    Button(m_dlg.get(), "IDC_START")->click();
    ExpectRunning();
    // 2.500 s then 12.770 s: lap 0:10.2700.
    m_decoder->Send("\x01@\t1\t2\t1001\t2.500\t3\t4\t5\t\r\x01@\t1\t3\t1001\t12.770\t3\t4\t5\t\r");
    EXPECT_EQ(m_tx->ReceiveRecords(2), "\x02"
                                       "00010010000000\x03"
                                       "\x02"
                                       "00010010102700\x03");
    Button(m_dlg.get(), "IDOK")->click();
    EXPECT_FALSE(m_dlg->Engine().IsRunning());

    m_dlg.reset();
    m_settings.Reload();
    EXPECT_EQ(m_settings.Entries(), (Entries{"ComType=1", "IPAddress='10.1.2.3'", "IPPort=65001", "ComPortTolTx=1",
                                             "ProtocolType=4", "Reconnect=0", "ComPortDec=2"}));
}

INSTANTIATE_TEST_SUITE_P(Users, WindowLocaleTest, ::testing::ValuesIn(testlocale::kCommaLocales),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// ---- the About box ----------------------------------------------------------------------

TEST_F(WindowTest, AboutBoxFromTheWindowMenuAfterASeparator)
{
    Open();
    QStringList menuTexts;
    bool bAboutSeen = false;
    m_watcher.SetHandler([&](QWidget* pWidget) {
        if (auto* pMenu = qobject_cast<QMenu*>(pWidget)) {
            QAction* pAbout = nullptr;
            for (QAction* pAction : pMenu->actions()) {
                menuTexts << (pAction->isSeparator() ? QStringLiteral("-") : pAction->text());
                if (pAction->text() == "&About VavizodudOd...")
                    pAbout = pAction;
            }
            ASSERT_NE(pAbout, nullptr);
            pMenu->setActiveAction(pAbout);
            QTest::keyClick(pMenu, Qt::Key_Return);
        } else if (pWidget->objectName() == "IDD_ABOUTBOX") {
            bAboutSeen = true;
            EXPECT_EQ(pWidget->windowTitle(), "About VavizodudOd");
            QStringList texts;
            for (QLabel* pLabel : pWidget->findChildren<QLabel*>())
                texts << pLabel->text();
            EXPECT_TRUE(texts.contains("VavizodudOd Version 1.0.0.4"));
            Button(pWidget, "IDOK")->click();
        }
    });
    QContextMenuEvent menuRequest(QContextMenuEvent::Mouse, QPoint(5, 5), m_dlg->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(m_dlg.get(), &menuRequest);

    EXPECT_TRUE(bAboutSeen);
    // The race log's entry beside it.
    ASSERT_GE(menuTexts.size(), 3);
    EXPECT_EQ(menuTexts.back(), "Race log...");
    EXPECT_EQ(menuTexts[menuTexts.size() - 2], "&About VavizodudOd...");
    EXPECT_EQ(menuTexts[menuTexts.size() - 3], "-");
    EXPECT_TRUE(m_dlg->isVisible());
}

TEST_F(WindowTest, LostLinkWhileTheAboutBoxIsOpenIsShownAboveIt)
{
    PrepareSerialRun();
    Open();
    Button(m_dlg.get(), "IDC_START")->click();
    ExpectRunning();

    // While the About box is open: a passing flashes the lamp behind it, then the decoder
    // goes away, and the box about that comes above the About box.
    enum { kSendPassing, kWaitForFlash, kWaitForBox, kDone } step = kSendPassing;
    bool bLampFlashedBehind = false;
    m_watcher.SetHandler([&](QWidget* pWidget) {
        if (pWidget->objectName() != "IDD_ABOUTBOX")
            return;
        switch (step) {
        case kSendPassing:
            m_decoder->Send(kFirstPassing);
            step = kWaitForFlash;
            break;
        case kWaitForFlash:
            if (Lamp("IDC_LED_CROSS")->GetState() == 1) {
                bLampFlashedBehind = true;
                m_decoder->CloseMaster();
                step = kWaitForBox;
            }
            break;
        case kWaitForBox:
            if (!m_watcher.Boxes().empty()) {
                Button(pWidget, "IDOK")->click();
                step = kDone;
            }
            break;
        case kDone: break;
        }
    });
    QTest::keyClick(m_dlg.get(), Qt::Key_F1);

    EXPECT_TRUE(bLampFlashedBehind);
    ASSERT_EQ(m_watcher.Boxes().size(), 1u);
    EXPECT_EQ(m_watcher.Boxes()[0].text, "Lost Connection!");
    EXPECT_EQ(m_watcher.Boxes()[0].ownerName, "IDD_ABOUTBOX");
    ExpectIdle();
}

}  // namespace
