// The application's start: a settings file that cannot be loaded is reported before the
// main window appears, and the application ends when the main window is closed.

#include "ui/qt/bridge_app.h"
#include "ui/qt/bridge_dlg.h"

#include "unprivileged_user.h"
#include "window_rig.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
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
                                                   "then, settings changed here are not kept."));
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
