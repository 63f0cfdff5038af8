// "Select Port" and "TCP/IP Settings" as the main window opens them, with the settings
// they read and write and the texts they leave in the main window.

#include "ui/qt/bridge_dlg.h"
#include "ui/qt/ip_address_ctrl.h"
#include "ui/qt/select_port_dlg.h"
#include "ui/qt/tcpip_dlg.h"
#include "ui/qt/text_util.h"

#include "window_rig.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace {

using window_test::Button;
using window_test::ModalWatcher;
using Entries = std::vector<std::string>;

/// What the user saw in "Select Port" and what they did there.
struct PortChoice {
    QStringList entries;
    QString preselected;  ///< empty when nothing was selected
    QString title;
    std::vector<QString> tabOrder;
};

class DialogTest : public window_test::MainWindowTest {
protected:
    /// The main window, with devices on `presentPorts` and on no other port.
    void Open(const std::vector<int>& presentPorts)
    {
        for (int port : presentPorts)
            m_ports.Add(port);
        m_ports.HideTheRest();
        MainWindowTest::Open();
    }

    QString Text(const char* name) const { return m_dlg->findChild<QLabel*>(QString::fromLatin1(name))->text(); }
    QPushButton* MainButton(const char* name) const { return Button(m_dlg.get(), name); }
    QComboBox* Combo(const char* name) const { return m_dlg->findChild<QComboBox*>(QString::fromLatin1(name)); }

    /// Answers the next "Select Port": notes what it shows, selects `choose` (unless
    /// empty) and closes it with `closeWith` ("IDOK", "IDCANCEL", or "" for the close box).
    void AnswerSelectPort(const QString& choose, const char* closeWith)
    {
        m_watcher.SetHandler([this, choose, closeWith](QWidget* pWidget) {
            if (pWidget->objectName() != "IDD_SELECT_PORT")
                return;
            auto* pList = pWidget->findChild<QListWidget*>("IDC_PORT_LIST");
            m_seen.title = pWidget->windowTitle();
            m_seen.tabOrder = window_test::TabOrder(pWidget);
            m_seen.entries.clear();
            for (int n = 0; n < pList->count(); ++n)
                m_seen.entries << pList->item(n)->text();
            const QList<QListWidgetItem*> selected = pList->selectedItems();
            m_seen.preselected = selected.isEmpty() ? QString() : selected.front()->text();
            if (!choose.isEmpty()) {
                const QList<QListWidgetItem*> found = pList->findItems(choose, Qt::MatchExactly);
                ASSERT_EQ(found.size(), 1);
                QTest::mouseClick(pList->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  pList->visualItemRect(found.front()).center());
            }
            Close(pWidget, closeWith);
        });
    }

    static void Close(QWidget* pDialog, const char* closeWith)
    {
        if (*closeWith)
            Button(pDialog, closeWith)->click();
        else
            pDialog->close();
    }

    PortChoice m_seen;
};

// ---- "Select Port" for the transmitter ------------------------------------------------

TEST_F(DialogTest, PortsAreListedAsTextSorted)
{
    m_settings.Set(kKeyComPortTolTx, 10);
    Open({1, 2, 10});
    AnswerSelectPort("", "IDCANCEL");
    MainButton("IDC_SET_TX_PORT")->click();

    EXPECT_EQ(m_seen.title, "Select Port");
    EXPECT_EQ(m_seen.tabOrder, (std::vector<QString>{"IDOK", "IDCANCEL", "IDC_PORT_LIST"}));
    EXPECT_EQ(m_seen.entries, (QStringList{"Com 1", "Com 10", "Com 2"}));
}

// A machine with every COM number in use: the dialog is there within a second, and
// lists them all.
TEST_F(DialogTest, EveryPortNumberIsListedAndTheDialogOpensWithinASecond)
{
    std::vector<int> every;
    for (int port = 1; port <= 255; ++port)
        every.push_back(port);
    Open(every);
    QElapsedTimer sinceClick;
    qint64 shownAfterMs = -1;
    m_watcher.SetHandler([&](QWidget* pWidget) {
        if (pWidget->objectName() != "IDD_SELECT_PORT")
            return;
        shownAfterMs = sinceClick.elapsed();
        m_seen.entries.clear();
        auto* pList = pWidget->findChild<QListWidget*>("IDC_PORT_LIST");
        for (int n = 0; n < pList->count(); ++n)
            m_seen.entries << pList->item(n)->text();
        Close(pWidget, "IDCANCEL");
    });
    sinceClick.start();
    MainButton("IDC_SET_TX_PORT")->click();

    EXPECT_GE(shownAfterMs, 0);
    EXPECT_LT(shownAfterMs, 1000);
    ASSERT_EQ(m_seen.entries.size(), 255);
    EXPECT_TRUE(m_seen.entries.contains("Com 1"));
    EXPECT_TRUE(m_seen.entries.contains("Com 255"));
}

struct PortCase {
    const char* name;
    int stored;
    std::vector<int> present;  // an initializer_list here would outlive its array
    const char* choose;  ///< the entry clicked; "" for none
    const char* closeWith;  ///< "IDOK", "IDCANCEL", or "" for the close box
    const char* preselected;  ///< what the dialog opened with selected
    int shown;  ///< the port the main window shows and stores afterwards
};

class TxPortTest : public DialogTest, public ::testing::WithParamInterface<PortCase> {};

void PrintTo(const PortCase& c, std::ostream* os)
{
    *os << c.name;
}

// Only OK with an entry selected changes the port; every other way out (the stored port
// not present, nothing clicked, Cancel, the close box) leaves the settings and the
// window as they were.
TEST_P(TxPortTest, ChosenPortIsStoredAndShown)
{
    const PortCase& c = GetParam();
    m_settings.Set(kKeyComPortTolTx, c.stored);
    Open(c.present);
    AnswerSelectPort(QString::fromLatin1(c.choose), c.closeWith);
    Entries expected = m_settings.Entries();
    ASSERT_EQ(expected[0], "ComPortTolTx=" + std::to_string(c.stored));
    expected[0] = "ComPortTolTx=" + std::to_string(c.shown);

    MainButton("IDC_SET_TX_PORT")->click();
    EXPECT_EQ(m_seen.preselected, c.preselected);
    EXPECT_EQ(Text("IDC_TX_PORT"), QString::number(c.shown));
    EXPECT_EQ(m_settings.Entries(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TxPortTest,
    ::testing::Values(PortCase{"OkTakesTheChosenEntry", 10, {1, 2, 10}, "Com 2", "IDOK", "Com 10", 2},
                      PortCase{"PreselectionMatchesTheWholeEntry", 1, {1, 10}, "", "IDOK", "Com 1", 1},
                      PortCase{"CancelAfterChoosing", 3, {3, 4}, "Com 4", "IDCANCEL", "Com 3", 3},
                      PortCase{"Cancel", 7, {3, 4}, "", "IDCANCEL", "", 7},
                      PortCase{"CloseBox", 7, {3, 4}, "", "", "", 7},
                      PortCase{"OkWithoutSelection", 7, {3, 4}, "", "IDOK", "", 7},
                      PortCase{"OkWithoutPorts", 7, {}, "", "IDOK", "", 7}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

TEST_F(DialogTest, EndKeyChoosesTheLastEntryWhenNothingIsPreselected)
{
    m_settings.Set(kKeyComPortTolTx, 7);
    Open({1, 2, 10});
    m_watcher.SetHandler([](QWidget* pWidget) {
        if (pWidget->objectName() != "IDD_SELECT_PORT")
            return;
        auto* pList = pWidget->findChild<QListWidget*>("IDC_PORT_LIST");
        // A click below the entries gives the list the focus and selects nothing.
        QTest::mouseClick(pList->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(pList->viewport()->width() / 2, pList->viewport()->height() - 5));
        EXPECT_TRUE(pList->selectedItems().isEmpty());
        QTest::keyClick(pList, Qt::Key_End);
        QTest::keyClick(pList, Qt::Key_Return);  // the list passes Enter on to "OK"
    });
    MainButton("IDC_SET_TX_PORT")->click();
    EXPECT_EQ(Text("IDC_TX_PORT"), "2");
}

// ---- "Settings" with a serial data source ----------------------------------------------

TEST_F(DialogTest, SerialSettingsStoreTheDecoderPortAndShowItShort)
{
    m_settings.Set(kKeyComType, 1);
    Open({5, 6});
    EXPECT_EQ(Text("IDC_SOURCE"), "Serial: Port 0");

    AnswerSelectPort("Com 6", "IDOK");
    MainButton("IDC_SETTINGS")->click();
    EXPECT_EQ(m_seen.preselected, "");  // the stored 0 is no port
    EXPECT_EQ(Text("IDC_SOURCE"), "Port: 6");
    int stored = 0;
    m_settings.Registry().GetInt(kRootMiscl, kSubKeyMiscl, kKeyComPortDec, stored, 0);
    EXPECT_EQ(stored, 6);

    // Choosing the link type again brings back the long form.
    QTest::keyClick(Combo("IDC_COM_TYPE"), Qt::Key_Up);
    QTest::keyClick(Combo("IDC_COM_TYPE"), Qt::Key_Down);
    EXPECT_EQ(Text("IDC_SOURCE"), "Serial: Port 6");
}

TEST_F(DialogTest, SerialSettingsOnAFreshStorePreselectPortOne)
{
    Open({1, 2});
    // The window has stored "ComPortDec" 0 already, so the dialog's default 1 is not used.
    AnswerSelectPort("", "IDCANCEL");
    MainButton("IDC_SETTINGS")->click();
    EXPECT_EQ(m_seen.preselected, "");
    EXPECT_EQ(Text("IDC_SOURCE"), "Serial: Port 0");
}

// ---- the link type and protocol lists -----------------------------------------------------

TEST_F(DialogTest, ListChangesAreStoredAtOnce)
{
    Open({});
    ASSERT_EQ(Text("IDC_SOURCE"), "Serial: Port 0");

    QTest::keyClick(Combo("IDC_COM_TYPE"), Qt::Key_Up);
    EXPECT_EQ(Combo("IDC_COM_TYPE")->currentText().toStdString(), "Network");
    EXPECT_EQ(Text("IDC_SOURCE"), "TCP/IP: 0.0.0.0:5100");

    QTest::keyClick(Combo("IDC_PROTOCOL"), Qt::Key_Down);
    EXPECT_EQ(Combo("IDC_PROTOCOL")->currentText().toStdString(), "AMB Tranx-2/Compatibility");
    EXPECT_EQ(Text("IDC_SOURCE"), "TCP/IP: 0.0.0.0:5100");

    EXPECT_EQ(m_settings.Entries(), (Entries{"ComPortTolTx=1", "ComType=0", "ProtocolType=3", "ComPortDec=0",
                                             "Reconnect=0", "IPPort=5100", "IPAddress='0.0.0.0'"}));
}

// ---- "Settings" with a network data source -------------------------------------------------

class TcpIpTest : public DialogTest {
protected:
    /// Answers the next "TCP/IP Settings": notes the texts it opens with, types the
    /// address (field by field) and the port, and closes it.
    void AnswerTcpIp(const char* address, const char* port, const char* closeWith)
    {
        m_watcher.SetHandler([this, address, port, closeWith](QWidget* pWidget) {
            if (pWidget->objectName() != "IDD_TCPIP")
                return;
            m_title = pWidget->windowTitle();
            m_tabOrder = window_test::TabOrder(pWidget);
            auto* pAddress = pWidget->findChild<CIPAddressCtrl*>("IDC_IP_ADDRESS");
            auto* pPort = pWidget->findChild<QLineEdit*>("IDC_IP_PORT");
            m_openedWith = pAddress->text() + " " + pPort->text();
            if (address) {
                for (int n = 0; n < 4; ++n)
                    pAddress->Field(n).clear();
                pAddress->Field(0).setFocus();
                window_test::TypeText(pWidget, QString::fromLatin1(address));
            }
            if (port) {
                pPort->clear();
                QTest::keyClicks(pPort, QString::fromLatin1(port));
            }
            Close(pWidget, closeWith);
        });
    }

    QString m_title;
    std::vector<QString> m_tabOrder;
    QString m_openedWith;
};

TEST_F(TcpIpTest, OkStoresAddressAndPortAndShowsThem)
{
    m_settings.Set(kKeyComType, 0);
    Open({});
    ASSERT_EQ(Text("IDC_SOURCE"), "TCP/IP: 0.0.0.0:5100");

    // Typing a dot moves on to the next field; letters never reach the port field.
    AnswerTcpIp("192.168.1.20", "60x0a1", "IDOK");
    MainButton("IDC_SETTINGS")->click();

    EXPECT_EQ(m_title, "TCP/IP Settings");
    EXPECT_EQ(m_tabOrder, (std::vector<QString>{"IDOK", "IDCANCEL", "IPField0", "IPField1", "IPField2", "IPField3",
                                                "IDC_IP_PORT"}));
    EXPECT_EQ(m_openedWith, "0.0.0.0 5100");
    EXPECT_EQ(Text("IDC_SOURCE"), "TCP/IP: 192.168.1.20:6001");
    const Entries entries = m_settings.Entries();
    EXPECT_EQ(std::vector<std::string>(entries.end() - 3, entries.end()),
              (Entries{"IPPort=6001", "IPAddress='192.168.1.20'", "Reconnect=0"}));
}

TEST_F(TcpIpTest, EmptyPortIsStoredAsZero)
{
    m_settings.Set(kKeyComType, 0);
    m_settings.Set(kKeyIPAddress, "10.0.0.1");
    m_settings.Set(kKeyIPPort, 4000);
    Open({});
    AnswerTcpIp(nullptr, "", "IDOK");
    MainButton("IDC_SETTINGS")->click();
    EXPECT_EQ(m_openedWith, "10.0.0.1 4000");
    EXPECT_EQ(Text("IDC_SOURCE"), "TCP/IP: 10.0.0.1:0");
}

TEST_F(TcpIpTest, CancelChangesNothing)
{
    m_settings.Set(kKeyComType, 0);
    m_settings.Set(kKeyIPAddress, "10.0.0.1");
    m_settings.Set(kKeyIPPort, 4000);
    Open({});
    const Entries before = m_settings.Entries();
    AnswerTcpIp("1.2.3.4", "99", "IDCANCEL");
    MainButton("IDC_SETTINGS")->click();
    EXPECT_EQ(Text("IDC_SOURCE"), "TCP/IP: 10.0.0.1:4000");
    EXPECT_EQ(m_settings.Entries(), before);
}

TEST_F(TcpIpTest, FirstNetworkSettingsWithoutAnyValueShowTheStoredDefaults)
{
    // The window was never shown with the network form, so nothing network is stored yet
    // when the user switches to it and opens the settings at once.
    Open({});
    QTest::keyClick(Combo("IDC_COM_TYPE"), Qt::Key_Up);
    AnswerTcpIp(nullptr, nullptr, "IDOK");
    MainButton("IDC_SETTINGS")->click();
    EXPECT_EQ(m_openedWith, "0.0.0.0 5100");
    EXPECT_EQ(Text("IDC_SOURCE"), "TCP/IP: 0.0.0.0:5100");
}

TEST_F(TcpIpTest, SettingsCannotBeReachedWhileRunning)
{
    m_ports.Add(1);
    m_ports.Add(2);
    m_settings.Set(kKeyComPortTolTx, 1);
    m_settings.Set(kKeyComType, 1);
    m_settings.Set(kKeyComPortDec, 2);
    Open({});
    MainButton("IDC_START")->click();
    ASSERT_TRUE(m_dlg->Engine().IsRunning());
    bool bDialogSeen = false;
    m_watcher.SetHandler([&](QWidget* pWidget) {
        bDialogSeen = true;
        pWidget->close();
    });
    QTest::mouseClick(MainButton("IDC_SETTINGS"), Qt::LeftButton);
    QTest::mouseClick(MainButton("IDC_SET_TX_PORT"), Qt::LeftButton);
    window_test::Pump(100);
    EXPECT_FALSE(bDialogSeen);
    EXPECT_TRUE(m_dlg->Engine().IsRunning());
}

// ---- the address field and number texts ------------------------------------------------------

struct AddressCase {
    const char* shown;
    const char* read;
};

class AddressFieldTest : public ::testing::TestWithParam<AddressCase> {};

void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << '"' << c.shown << '"';
}

TEST_P(AddressFieldTest, ShowsAndReadsDottedText)
{
    CIPAddressCtrl field;
    field.setText(QString::fromLatin1(GetParam().shown));
    EXPECT_EQ(field.text(), GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(Texts, AddressFieldTest,
                         ::testing::Values(AddressCase{"192.168.1.20", "192.168.1.20"}, AddressCase{"", "0.0.0.0"},
                                           AddressCase{"1.2.3", "1.2.3.0"}, AddressCase{"300.1.1.01", "255.1.1.1"},
                                           AddressCase{"a.b.7.8", "0.0.7.8"}, AddressCase{"1.2.3.4.5", "1.2.3.4"}));

TEST(AddressFieldTyping, PartsStopAt255AndTakeDigitsOnly)
{
    CIPAddressCtrl field;
    field.show();
    field.Field(0).setFocus();
    window_test::TypeText(&field, "10.x0.999.7");
    EXPECT_EQ(field.text(), "10.0.255.7");
    EXPECT_FALSE(field.IsBlank());
}

TEST(AddressFieldTyping, DotAfterThreeDigitsIsNotASecondMove)
{
    // Over an address already shown, as when the dialog opens with "0.0.0.0".
    CIPAddressCtrl field;
    field.setText("0.0.0.0");
    field.show();
    field.Field(0).setFocus();
    field.Field(0).selectAll();
    window_test::TypeText(&field, "192.168.1.20");
    EXPECT_EQ(field.text(), "192.168.1.20");
}

TEST(DecimalText, ReadsLikeAtoiWithoutOverflow)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"", 0},
        {"42", 42},
        {"  42abc", 42},
        {"+7", 7},
        {"-3", -3},
        {"abc", 0},
        {"0012", 12},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDecimal(QString::fromLatin1(c.text)), c.value) << '"' << c.text << '"';
}

}  // namespace
