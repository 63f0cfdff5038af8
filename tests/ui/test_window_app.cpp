// The application's start: a settings file that cannot be loaded is reported before the
// main window appears, and the application ends when the main window is closed.

#include "ui/qt/bridge_app.h"
#include "ui/qt/bridge_dlg.h"

#include "unprivileged_user.h"
#include "window_rig.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <iostream>
#include <memory>

namespace {

using window_test::Button;
using window_test::ModalWatcher;

/// "shown" while a main window is visible, else "none".
QString MainWindowNote()
{
    return window_test::ShownBridgeDlg() ? QStringLiteral("shown") : QStringLiteral("none");
}

class AppTest : public ::testing::Test {
protected:
    AppTest()
    {
        m_watcher.NoteWith(MainWindowNote);
        // The user ends the application with "EXIT" as soon as the main window is there.
        m_watcher.SetHandler([this](QWidget* pWidget) {
            if (qobject_cast<CBridgeDlg*>(pWidget)) {
                m_bWindowSeen = true;
                Button(pWidget, "IDOK")->click();
            }
        });
    }

    rig::TempFolder m_dir{"vavi-app"};
    ModalWatcher m_watcher;
    bool m_bWindowSeen = false;
};

TEST_F(AppTest, LoadErrorIsShownBeforeTheMainWindow)
{
    // A folder where the settings file should be: it cannot be opened as a file.
    const std::string path = m_dir / "VavizodudOd.TOL";
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    CAppRegistry registry(path);
    ASSERT_FALSE(registry.LoadErrorMessage().empty());

    CBridgeApp app(registry);
    EXPECT_FALSE(app.InitInstance());

    ASSERT_EQ(m_watcher.Boxes().size(), 1u);
    const window_test::SeenBox& box = m_watcher.Boxes().front();
    EXPECT_EQ(box.text, "The file could not be accessed.");
    EXPECT_EQ(box.detail, QString::fromStdString("settings file " + path
                                                 + ": is a directory. Let this user read and write the file and its "
                                                   "folder, or run the program from a folder of the user's own. Until "
                                                   "then the window shows the defaults, not the settings in the file, "
                                                   "and settings changed here are not kept."));
    EXPECT_EQ(box.title, "VavizodudOd");
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, (std::vector<QString>{"OK"}));
    EXPECT_EQ(box.note, "none") << "the main window was already there";
    EXPECT_TRUE(m_bWindowSeen);
}

// A folder this user may not write, where the settings file does not exist yet. Root
// writes it anyway, so a test run as root runs the case again in a fresh start of this
// program that has become a user, as the bridge runs (a forked child must not touch the
// parent's Qt); the parent names the file, and the child shows what the user saw.
TEST_F(AppTest, FolderThatCannotBeWrittenIsNamedWithTheSystemsReason)
{
    static const char kGivenFile[] = "VAVI_TEST_UNWRITABLE_SETTINGS";
    const char* given = std::getenv(kGivenFile);
    if (::geteuid() == 0 && !given) {
        // Open to the user down to the folder, which is root's and so closed to writing.
        ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
        const std::string folder = m_dir / "locked";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string path = folder + "/VavizodudOd.TOL";
        // The child's own home and runtime folder: Qt and fontconfig look for them.
        const std::string home = m_dir / "home";
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(::chown(home.c_str(), rig::kUnprivilegedUid, rig::kUnprivilegedGid), 0);
        const ::testing::TestInfo& self = *::testing::UnitTest::GetInstance()->current_test_info();
        const rig::ProgramRun run = rig::RunThisProgramAsUnprivilegedUser(
            {std::string("--gtest_filter=") + self.test_suite_name() + "." + self.name()},
            {{kGivenFile, path}, {"HOME", home}, {"XDG_RUNTIME_DIR", home}});
        if (!run.bRan)
            GTEST_SKIP() << "root, and unable to become a user: " << run.output;
        ASSERT_TRUE(run.Passed()) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("first line: The file could not be accessed.\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("second line: settings file " + path + ": permission denied. "), std::string::npos)
            << run.output;
        return;
    }

    const std::string folder = m_dir / "locked";
    if (!given) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0500), 0);
    }
    const std::string path = given ? given : folder + "/VavizodudOd.TOL";
    CAppRegistry registry(path);
    ::chmod(folder.c_str(), 0700);

    CBridgeApp app(registry);
    EXPECT_FALSE(app.InitInstance());
    ASSERT_EQ(m_watcher.Boxes().size(), 1u);
    const window_test::SeenBox& box = m_watcher.Boxes().front();
    EXPECT_EQ(box.text, "The file could not be accessed.");
    EXPECT_TRUE(box.detail.startsWith(QString::fromStdString("settings file " + path + ": permission denied. ")))
        << box.detail.toStdString();
    if (given)
        std::cout << "first line: " << box.text.toStdString() << "\nsecond line: " << box.detail.toStdString() << "\n";
}

// A damaged settings file is said before the main window, which then shows what could be
// read of it and the defaults for the rest; nothing is saved over the file at EXIT, as the
// box says. A file merely not in the bridge's own form is said, used as read, and
// written in that form at EXIT.
struct DamagedCase {
    const char* name;
    std::string bytes;
    const char* first;
    const char* detail;  // how the second line goes on after the file's name
    int shownPort;  // the window's transmitter port
    bool bSavedOver;
};

void PrintTo(const DamagedCase& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedSettingsTest : public AppTest, public ::testing::WithParamInterface<DamagedCase> {};

std::string Framed(const std::string& text)
{
    std::string out = "\xA5";
    // None of the texts here scrambles into a byte that needs an escape.
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        out += static_cast<char>(static_cast<unsigned char>((b << 3) | (b >> 5)));
    }
    return out + "\x5A";
}

const std::string kOddFile = "DOZUZI" + Framed("2147483651,Miscl,ComPortTolTx, 7x,");

TEST_P(DamagedSettingsTest, IsSaidBeforeTheWindowAndSavedOverOnlyWhenMerelyOdd)
{
    const DamagedCase& c = GetParam();
    const std::string path = m_dir / "VavizodudOd.TOL";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    int shownPort = 0;
    m_watcher.SetHandler([&](QWidget* pWidget) {
        if (qobject_cast<CBridgeDlg*>(pWidget)) {
            m_bWindowSeen = true;
            shownPort = pWidget->findChild<QLabel*>("IDC_TX_PORT")->text().toInt();
            Button(pWidget, "IDOK")->click();
        }
    });
    {
        CAppRegistry registry(path);
        CBridgeApp app(registry);
        EXPECT_FALSE(app.InitInstance());
    }
    ASSERT_EQ(m_watcher.Boxes().size(), 1u);
    const window_test::SeenBox& box = m_watcher.Boxes().front();
    EXPECT_EQ(box.text.toStdString(), c.first);
    EXPECT_EQ(box.detail.toStdString().rfind("settings file " + path + c.detail, 0), 0u) << box.detail.toStdString();
    EXPECT_EQ(box.note, "none") << "the box comes before the main window";
    EXPECT_TRUE(m_bWindowSeen);
    EXPECT_EQ(shownPort, c.shownPort);
    std::ifstream in(path, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!c.bSavedOver) {
        EXPECT_EQ(after, c.bytes) << "saved over at EXIT";
    } else {
        CRegFile saved(path, SettingsAccess::ReadOnly);
        EXPECT_EQ(saved.LoadOddity(), "");
        EXPECT_EQ(saved.LoadDamage(), "");
        EXPECT_NE(after, c.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedSettingsTest,
    ::testing::Values(
        DamagedCase{"RandomBytes", std::string("\x13\x37 not a settings file at all\xFF", 30),
                    "The settings file is damaged.",
                    ": not a settings file: it does not begin with \"DOZUZI\". Until it is put right (removed, or a "
                    "good copy put in its place) the window shows the defaults, not the settings in the file, and "
                    "nothing is saved over it.",
                    1, false},
        DamagedCase{"CutShort", kOddFile.substr(0, kOddFile.size() - 3), "The settings file is damaged.",
                    ": cut short: it ends inside a record. Until it is put right", 1, false},
        DamagedCase{"ANumberInAFormOfItsOwn", kOddFile, "The settings file is not as the bridge writes it.",
                    ": ComPortTolTx \" 7x\" is not a plain number: read as 7. The settings are used as read, and "
                    "written in the bridge's own form at exit.",
                    7, true}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

TEST_F(AppTest, WithoutLoadErrorTheMainWindowRunsUntilExit)
{
    CAppRegistry registry(m_dir / "VavizodudOd.TOL");
    ASSERT_TRUE(registry.LoadErrorMessage().empty());

    CBridgeApp app(registry);
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(m_watcher.Boxes().empty());
    EXPECT_TRUE(m_bWindowSeen);
    // The window was initialised: it stored its first-run settings.
    EXPECT_EQ(registry.RegFile().Entries().size(), 5u);
}

// The session ends with the main window up, or with the About box open over it: the
// window ends as after EXIT, with the settings already in the file (the system may end
// the process at any moment after), and the signals' usual handling is back.
struct SessionEndCase {
    const char* name;
    std::function<void()> end;
    bool bAboutOpen;
};

class SessionEndTest : public AppTest, public ::testing::WithParamInterface<SessionEndCase> {};

TEST_P(SessionEndTest, EndsTheWindowWithTheSettingsWritten)
{
    const SessionEndCase& c = GetParam();
    const std::string path = m_dir / "VavizodudOd.TOL";
    CAppRegistry registry(path);
    bool bEnded = false;
    m_watcher.SetHandler([&](QWidget* pWidget) {
        if (bEnded)
            return;
        if (qobject_cast<CBridgeDlg*>(pWidget) && c.bAboutOpen) {
            m_bWindowSeen = true;
            // The About box, modal over the window; from a loop of its own, so that the
            // watcher sees it.
            QTimer::singleShot(0, pWidget, [pWidget] { QTest::keyClick(pWidget, Qt::Key_F1); });
            m_watcher.Ignore(pWidget);
            return;
        }
        if (qobject_cast<CBridgeDlg*>(pWidget) || pWidget->objectName() == "IDD_ABOUTBOX") {
            m_bWindowSeen = true;
            bEnded = true;
            c.end();
        }
    });
    CBridgeApp app(registry);
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(bEnded);

    CAppRegistry saved(path);
    EXPECT_EQ(saved.RegFile().Entries().size(), 5u) << "the window's first settings are not in the file";
    struct sigaction now = {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SessionEndTest,
    ::testing::Values(SessionEndCase{"SIGTERM", [] { ::raise(SIGTERM); }, false},
                      SessionEndCase{"SIGHUP", [] { ::raise(SIGHUP); }, false},
                      SessionEndCase{"SIGINT", [] { ::raise(SIGINT); }, false},
                      SessionEndCase{"SessionManagersQuit",
                                     [] { QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit)); }, false},
                      SessionEndCase{"SIGTERMWithTheAboutBoxOpen", [] { ::raise(SIGTERM); }, true}),
    [](const ::testing::TestParamInfo<SessionEndCase>& info) { return std::string(info.param.name); });

}  // namespace
