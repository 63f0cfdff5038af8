// The race log window: opened from the main window's menu during a run on real devices
// (pseudo-terminals as COM ports), it lists each passing with its lap and whether the
// display line took its record, and counts them; a decoder sending 50 passings a second
// with the window open still gets every record onto the transmitter's line, byte for byte.
// "Lost Connection!" names the device, the time and the passings before it; a journal
// folder that cannot be opened is told in two lines.

#include "unprivileged_user.h"
#include "window_rig.h"

#include "core/journal/run_journal.h"
#include "ui/qt/race_log_dlg.h"
#include "tests/core/journal_rig.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTableView>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace {

using window_test::Button;
using window_test::Pump;
using window_test::WaitFor;

class RaceLogWindowTest : public window_test::MainWindowTest {
protected:
    RaceLogWindowTest() { m_journal = std::make_unique<CRunJournal>(journalrig::FolderOptions(m_journalDir.Path())); }
    ~RaceLogWindowTest() override
    {
        m_dlg.reset();
        m_journal.reset();
    }

    CBridgeDlg& OpenWithJournal()
    {
        m_dlg = std::make_unique<CBridgeDlg>(m_settings.Registry(), m_journal.get());
        m_watcher.Ignore(m_dlg.get());
        m_dlg->show();
        return *m_dlg;
    }

    /// Chooses "Race log..." in the main window's menu, as the operator does.
    QDialog* OpenRaceLogFromTheMenu()
    {
        QStringList entries;
        m_watcher.SetHandler([&](QWidget* pWidget) {
            auto* pMenu = qobject_cast<QMenu*>(pWidget);
            if (pMenu == nullptr)
                return;
            for (QAction* pAction : pMenu->actions()) {
                entries << pAction->text();
                if (pAction->text() == "Race log...") {
                    pMenu->setActiveAction(pAction);
                    QTest::keyClick(pMenu, Qt::Key_Return);
                    return;
                }
            }
            pMenu->close();
        });
        QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(5, 5), m_dlg->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(m_dlg.get(), &request);
        m_watcher.SetHandler(nullptr);
        QDialog* pLog = m_dlg->RaceLogWindow();
        if (pLog != nullptr)
            m_watcher.Ignore(pLog);
        EXPECT_TRUE(entries.contains("Race log...")) << entries.join(", ").toStdString();
        return pLog;
    }

    static QString Label(QDialog* pLog, const char* name)
    {
        return pLog->findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    static QTableView* List(QDialog* pLog) { return pLog->findChild<QTableView*>("IDC_RACELOG_LIST"); }
    static QString Cell(QDialog* pLog, int row, int column)
    {
        QAbstractItemModel* pModel = List(pLog)->model();
        return pModel->data(pModel->index(row, column)).toString();
    }

    rig::TempFolder m_journalDir{"vavi-racelog"};
    std::unique_ptr<CRunJournal> m_journal;
};

TEST_F(RaceLogWindowTest, OpenedDuringARunItListsThePassingsWithTheirLapsAndCountsThem)
{
    PrepareSerialRun();
    OpenWithJournal();
    Button(m_dlg.get(), "IDC_START")->click();
    ASSERT_TRUE(m_dlg->Engine().IsRunning());
    // One passing before the window opens: the log knows the run from its start.
    m_decoder->Send(rig::Tranx2(1234, 60000));
    ASSERT_EQ(m_tx->ReceiveRecords(1), rig::Record(1234, "0000000"));

    QDialog* pLog = OpenRaceLogFromTheMenu();
    ASSERT_NE(pLog, nullptr);
    EXPECT_TRUE(pLog->isVisible());
    EXPECT_FALSE(pLog->isModal());
    EXPECT_TRUE(m_dlg->isEnabled()) << "the race log must leave the main window usable";

    m_decoder->Send("#" + rig::Tranx2(5678, 70000) + rig::Tranx2(1234, 135043));
    const std::string wire = m_tx->ReceiveRecords(3);
    EXPECT_EQ(wire, rig::Record(1234, "0000000") + rig::Record(5678, "0000000") + rig::Record(1234, "1150430"));

    ASSERT_TRUE(WaitFor([&] {
        return List(pLog)->model()->rowCount() == 3 && Cell(pLog, 2, kRaceColDisplayLine) == "sent";
    })) << List(pLog)->model()->rowCount();
    // Each record as the journal prints it, and whether the display line took it.
    const QString rows[3][4] = {{"1234", "first", "<STX>00012340000000<ETX>", "sent"},
                                {"5678", "first", "<STX>00056780000000<ETX>", "sent"},
                                {"1234", "1:15.043", "<STX>00012341150430<ETX>", "sent"}};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(Cell(pLog, row, kRaceColTransponder), rows[row][0]);
        EXPECT_EQ(Cell(pLog, row, kRaceColLap), rows[row][1]);
        EXPECT_EQ(Cell(pLog, row, kRaceColRecord), rows[row][2]);
        EXPECT_EQ(Cell(pLog, row, kRaceColDisplayLine), rows[row][3]);
        EXPECT_EQ(Cell(pLog, row, kRaceColTime).size(), 12) << Cell(pLog, row, kRaceColTime).toStdString();
    }
    const QAbstractItemModel* pRows = List(pLog)->model();
    EXPECT_EQ(pRows->headerData(kRaceColRecord, Qt::Horizontal).toString(), "Record");
    EXPECT_EQ(pRows->headerData(kRaceColDisplayLine, Qt::Horizontal).toString(), "Display line");
    EXPECT_TRUE(Label(pLog, "IDC_RACELOG_COUNTERS")
                    .startsWith("Passings 3   Records sent 3   Waiting 0   Status marks 1   Last passing "))
        << Label(pLog, "IDC_RACELOG_COUNTERS").toStdString();
    EXPECT_TRUE(Label(pLog, "IDC_RACELOG_LINK").startsWith("Link: up (COM2 "))
        << Label(pLog, "IDC_RACELOG_LINK").toStdString();
    EXPECT_TRUE(Label(pLog, "IDC_RACELOG_LINE").startsWith("Display line: takes records (COM1 "))
        << Label(pLog, "IDC_RACELOG_LINE").toStdString();
    EXPECT_EQ(Label(pLog, "IDC_RACELOG_JOURNAL").toStdString().rfind("Journal: " + m_journalDir.Path(), 0), 0u)
        << Label(pLog, "IDC_RACELOG_JOURNAL").toStdString();
    EXPECT_TRUE(Button(pLog, "IDC_RACELOG_OPEN_FOLDER")->isEnabled());

    // The docs' picture of the window, taken on request (scripts/race-log-screenshots.sh).
    if (const char* shot = std::getenv("VAVI_RACELOG_SCREENSHOT")) {
        m_decoder->Send(rig::Tranx2(5678, 141250) + rig::Tranx2(1234, 199800) + rig::Tranx2(4242, 201000));
        m_tx->ReceiveRecords(6);
        Pump(1500);
        pLog->resize(680, 420);
        Pump(600);
        ASSERT_TRUE(pLog->grab().save(QString::fromLocal8Bit(shot)));
        ASSERT_TRUE(WaitFor([&] { return List(pLog)->model()->rowCount() == 6; }));
    }

    // The decoder goes away: the box's second line names it, the time and the passings.
    m_decoder->CloseMaster();
    ASSERT_TRUE(WaitFor([&] { return !m_watcher.Boxes().empty(); }));
    const window_test::SeenBox& box = m_watcher.Boxes().front();
    EXPECT_EQ(box.text, "Lost Connection!");
    const std::string detail = box.detail.toStdString();
    EXPECT_EQ(detail.rfind("decoder Com 2 (", 0), 0u) << detail;
    EXPECT_NE(detail.find(": the device went away ("), std::string::npos) << detail;
    EXPECT_NE(detail.find(std::getenv("VAVI_RACELOG_SCREENSHOT") ? ", after 6 passings. " : ", after 3 passings. "),
              std::string::npos)
        << detail;
    EXPECT_TRUE(WaitFor([&] { return Label(pLog, "IDC_RACELOG_LINK") == "Link: no run"; }));
    // The run's rows stay for a look after it.
    EXPECT_EQ(List(pLog)->model()->rowCount(), std::getenv("VAVI_RACELOG_SCREENSHOT") ? 6 : 3);
}

// A link text longer than the window (a retry line names the device, the cause and what
// to do) leaves the window as wide as the operator made it: the line ends in an ellipsis,
// and its tooltip holds it whole; so do the display line's and the journal's.
TEST_F(RaceLogWindowTest, ALongTextKeepsTheWidthTheOperatorGaveTheWindow)
{
    OpenWithJournal();
    QDialog* pLog = OpenRaceLogFromTheMenu();
    ASSERT_NE(pLog, nullptr);
    Pump(300);
    for (const int width : {700, 420}) {
        SCOPED_TRACE(width);
        pLog->resize(width, 480);
        Pump(300);
        const int given = pLog->width();
        const std::string retry = "decoder Com 202 (/usr/lib/vavizodudod/ports/COM202): no such file or directory (try "
                                  + std::to_string(width) + "). Plug the decoder in; the next try in 10 s.";
        m_journal->RunStart("transmitter COM1 (/dev/ttyS0); link Serial");
        m_journal->Retry(retry);
        m_journal->LineBack("COM1 (/dev/ttyS0): back after 20.4 s gone; 80 records waited for it, and more words "
                            "than any window this wide can show on one line");
        ASSERT_TRUE(m_journal->Flush());
        const QString link = QString::fromStdString("Link: lost (" + retry + ")");
        ASSERT_TRUE(WaitFor([&] { return Label(pLog, "IDC_RACELOG_LINK") == link; }))
            << Label(pLog, "IDC_RACELOG_LINK").toStdString();
        Pump(300);
        EXPECT_EQ(pLog->width(), given);
        for (const char* name : {"IDC_RACELOG_LINK", "IDC_RACELOG_LINE"}) {
            const QLabel* pLine = pLog->findChild<QLabel*>(QString::fromLatin1(name));
            EXPECT_LE(pLine->geometry().right(), pLog->width()) << name;
            EXPECT_EQ(pLine->toolTip(), pLine->text()) << name;
        }
    }
    // Wide enough for it again, the line is whole and needs no tooltip.
    pLog->resize(2400, 480);
    Pump(300);
    EXPECT_TRUE(pLog->findChild<QLabel*>("IDC_RACELOG_COUNTERS")->toolTip().isEmpty());
}

TEST_F(RaceLogWindowTest, AProtocolThatDecodesNothingIsSaidInTheLog)
{
    PrepareSerialRun();
    m_settings.Set(kKeyProtocolType, SettingValue(ProtocolType::ZuvadozoTsd));
    OpenWithJournal();
    Button(m_dlg.get(), "IDC_START")->click();
    ASSERT_TRUE(m_dlg->Engine().IsRunning());
    QDialog* pLog = OpenRaceLogFromTheMenu();
    ASSERT_NE(pLog, nullptr);
    auto* pNotices = pLog->findChild<QPlainTextEdit*>("IDC_RACELOG_NOTICES");
    ASSERT_TRUE(WaitFor([&] { return pNotices->toPlainText().contains("decodes no passings"); }));
    EXPECT_TRUE(
        pNotices->toPlainText().contains("Zuvadozo TSD and Zuvadozo IDEC are the protocols that decode nothing"));
}

// The race log opens beside the main window, on its screen, never over it, wherever on
// the screen the main window is; once the operator has moved it, it opens where they put
// it. The test's own screen (800 pixels wide) has no room for both side by side: the
// case runs again in a fresh start of this program on a screen of a desktop's size.
TEST_F(RaceLogWindowTest, ItOpensBesideTheMainWindowOnItsScreen)
{
    static const char kWide[] = "VAVI_TEST_WIDE_SCREEN";
    if (!std::getenv(kWide)) {
        const std::string config = m_journalDir / "screen.json";
        std::ofstream(config) << R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                              << R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
        const ::testing::TestInfo& self = *::testing::UnitTest::GetInstance()->current_test_info();
        const rig::ProgramRun run = rig::RunThisProgramAsUnprivilegedUser(
            {std::string("--gtest_filter=") + self.test_suite_name() + "." + self.name()},
            {{kWide, "1"}, {"QT_QPA_PLATFORM", "offscreen:configfile=" + config}}, std::chrono::seconds(120), false);
        ASSERT_TRUE(run.Passed()) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
        return;
    }
    OpenWithJournal();
    const QRect screen = m_dlg->screen()->availableGeometry();
    ASSERT_EQ(screen.width(), 1920);
    for (const bool atTheRight : {false, true}) {
        SCOPED_TRACE(atTheRight ? "the main window at the screen's right" : "at its left");
        m_dlg->close();
        m_dlg.reset();
        OpenWithJournal();
        // Near the screen's left edge, then its right: the log goes to the side with room.
        const int x = atTheRight ? screen.right() - m_dlg->frameGeometry().width() - 10 : screen.x() + 10;
        m_dlg->move(x, screen.y() + 40);
        ASSERT_TRUE(WaitFor([&] { return m_dlg->frameGeometry().x() == x; }));
        QDialog* pLog = OpenRaceLogFromTheMenu();
        ASSERT_NE(pLog, nullptr);
        ASSERT_TRUE(WaitFor([&] { return pLog->isVisible(); }));
        const QRect main = m_dlg->frameGeometry();
        const QRect log = pLog->frameGeometry();
        EXPECT_FALSE(log.intersects(main))
            << "log at " << log.x() << "," << log.y() << ", main at " << main.x() << "," << main.y();
        EXPECT_TRUE(screen.contains(log)) << log.x() << "," << log.y() << " " << log.width() << "x" << log.height();
        EXPECT_EQ(log.x() > main.x(), !atTheRight);
        EXPECT_EQ(log.y(), main.y());

        // Moved by the operator, closed and opened again: where they put it.
        pLog->move(screen.x() + 700, screen.y() + 300);
        const QPoint put = pLog->pos();
        pLog->close();
        pLog = OpenRaceLogFromTheMenu();
        ASSERT_NE(pLog, nullptr);
        EXPECT_EQ(pLog->pos(), put);
    }
}

// 50 passings a second for four seconds with the race log open: the transmitter's line
// carries every record, in order, byte for byte, and the log ends up with all of them sent.
TEST_F(RaceLogWindowTest, FiftyPassingsASecondKeepTheWireRight)
{
    PrepareSerialRun();
    OpenWithJournal();
    QDialog* pLog = OpenRaceLogFromTheMenu();
    ASSERT_NE(pLog, nullptr);
    Button(m_dlg.get(), "IDC_START")->click();
    ASSERT_TRUE(m_dlg->Engine().IsRunning());

    constexpr int kPassings = 200;
    std::string expected;
    std::string sent;
    for (int n = 0; n < kPassings; ++n) {
        // Ten transponders in turn, 20 ms apart: each one's lap is 200 ms after its first.
        const unsigned transponder = 100 + static_cast<unsigned>(n % 10);
        sent += rig::Tranx2(transponder, 1000000 + 20u * static_cast<unsigned>(n));
        expected += rig::Record(transponder, n < 10 ? "0000000" : "0002000");
    }
    for (int n = 0; n < kPassings; n += 10) {
        m_decoder->Send(sent.substr(static_cast<std::size_t>(n) * 20, 10 * 20));
        Pump(200);
    }
    EXPECT_EQ(m_tx->ReceiveRecords(kPassings, 30000), expected);
    ASSERT_TRUE(WaitFor([&] {
        return Label(pLog, "IDC_RACELOG_COUNTERS").startsWith("Passings 200   Records sent 200   Waiting 0");
    })) << Label(pLog, "IDC_RACELOG_COUNTERS").toStdString();
    EXPECT_EQ(List(pLog)->model()->rowCount(), kPassings);
    EXPECT_EQ(Cell(pLog, kPassings - 1, kRaceColLap), "0.200");
    EXPECT_EQ(Cell(pLog, kPassings - 1, kRaceColDisplayLine), "sent");
    EXPECT_TRUE(m_watcher.Boxes().empty());
}

// "Open journal folder" that cannot open it says so in two lines, as every message does:
// the folder, the system's reason where there is one and what to do; and the race log's
// notices (the journal's error line) keep it. Both failures are real: a folder the
// journal could not make, and a desktop that opens no folder, as the offscreen one is.
TEST_F(RaceLogWindowTest, AJournalFolderThatCannotBeOpenedIsToldInTwoLines)
{
    PrepareSerialRun();
    // A file where the journal's folder would have to be made.
    std::ofstream(m_journalDir / "state") << "not a folder";
    const std::string unmade = m_journalDir / "state/vavizodudod";
    const std::string made = m_journalDir / "journal";
    const struct {
        const char* name;
        std::string folder;
        bool bOn;
        std::string detail;
    } cases[] = {
        {"a folder the journal could not make", unmade, false,
         "journal folder " + unmade
             + ": not a directory. Open it from a file manager. The journal is off; this window's journal line says "
               "why."},
        {"a desktop that opens no folder", made, true,
         "journal folder " + made + ". Open it from a file manager; the journal goes on being written."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bOn && QGuiApplication::platformName() != QLatin1String("offscreen")) {
            std::cout << "not tried on " << QGuiApplication::platformName().toStdString()
                      << ", whose desktop may open the folder: " << c.name << "\n";
            continue;
        }
        m_dlg.reset();
        m_journal = std::make_unique<CRunJournal>(journalrig::FolderOptions(c.folder));
        ASSERT_TRUE(m_journal->Flush());
        ASSERT_EQ(m_journal->IsOn(), c.bOn) << m_journal->OffReason();
        OpenWithJournal();
        QDialog* pLog = OpenRaceLogFromTheMenu();
        ASSERT_NE(pLog, nullptr);
        const std::size_t before = m_watcher.Boxes().size();
        QPushButton* pOpen = Button(pLog, "IDC_RACELOG_OPEN_FOLDER");
        ASSERT_TRUE(pOpen->isEnabled());
        pOpen->click();
        ASSERT_TRUE(WaitFor([&] { return m_watcher.Boxes().size() > before; }));
        const window_test::SeenBox& box = m_watcher.Boxes().back();
        EXPECT_EQ(box.text, "The journal's folder could not be opened.");
        EXPECT_EQ(box.detail.toStdString(), c.detail);
        EXPECT_EQ(box.icon, QMessageBox::Warning);
        auto* pNotices = pLog->findChild<QPlainTextEdit*>("IDC_RACELOG_NOTICES");
        EXPECT_TRUE(WaitFor([&] {
            return pNotices->toPlainText().contains(
                QString::fromStdString("The journal's folder could not be opened. " + c.detail));
        })) << pNotices->toPlainText().toStdString();
    }
}

}  // namespace
