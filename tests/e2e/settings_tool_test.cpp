// The settings tool that scripts and the window tests use to prepare and inspect a
// settings file: what it writes is what the settings library reads, reads never touch
// the file, and a file that is not a settings file or is held by a bridge is left alone.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/version.h"
#include "locale_rig.h"
#include "settings/app_registry.h"
#include "tools/settings_tool/settings_cli.h"

namespace {

class SettingsToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vavi-settings-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        m_file = m_folder + "/VavizodudOd.TOL";
    }

    void TearDown() override
    {
        std::string command = "rm -rf '" + m_folder + "'";
        [[maybe_unused]] const int rc = std::system(command.c_str());
    }

    int Tool(std::vector<std::string> args)
    {
        args.insert(args.begin(), m_file);
        m_out.str({});
        m_err.str({});
        return RunSettingsTool("vavi-settings", args, m_out, m_err);
    }

    std::string Bytes() const
    {
        std::ifstream in(m_file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void WriteBytes(const std::string& bytes) const { std::ofstream(m_file, std::ios::binary) << bytes; }

    bool Exists() const
    {
        struct stat info {};
        return ::stat(m_file.c_str(), &info) == 0;
    }

    std::string m_folder;
    std::string m_file;
    std::ostringstream m_out;
    std::ostringstream m_err;
};

TEST_F(SettingsToolTest, WritesWhatTheSettingsLibraryReadsAndReadsItBack)
{
    ASSERT_EQ(Tool({"set-int", "ComPortTolTx", "9", "set-int", "ComType", "0", "set-string", "IPAddress", "127.0.0.1",
                    "set-int", "IPPort", "5100", "set-int", "ProtocolType", "-1"}),
              kSettingsToolOk)
        << m_err.str();
    {
        CAppRegistry registry(m_file);
        ASSERT_TRUE(registry.LoadErrorMessage().empty());
        int port = 0;
        int protocol = 0;
        char address[256] = {};
        int length = 0;
        registry.GetInt(kRootMiscl, kSubKeyMiscl, kKeyComPortTolTx, port, 1);
        registry.GetInt(kRootMiscl, kSubKeyMiscl, kKeyProtocolType, protocol, 2);
        registry.GetString(kRootMiscl, kSubKeyMiscl, kKeyIPAddress, address, "0.0.0.0", length);
        EXPECT_EQ(port, 9);
        EXPECT_EQ(protocol, -1);
        EXPECT_STREQ(address, "127.0.0.1");
        // A value the window sets appears beside those of the tool.
        registry.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComPortDec, 7);
    }
    EXPECT_EQ(Tool({"get-int", "ComPortTolTx", "get", "IPAddress", "get", "ComPortDec", "get-string", "IPPort"}),
              kSettingsToolOk);
    EXPECT_EQ(m_out.str(), "9\n127.0.0.1\n7\n\n");
    EXPECT_EQ(Tool({"dump"}), kSettingsToolOk);
    EXPECT_EQ(m_out.str(), "2147483651,Miscl,ComPortTolTx,9,\n"
                           "2147483651,Miscl,ComType,0,\n"
                           "2147483651,Miscl,IPAddress,0,127.0.0.1\n"
                           "2147483651,Miscl,IPPort,5100,\n"
                           "2147483651,Miscl,ProtocolType,4294967295,\n"
                           "2147483651,Miscl,ComPortDec,7,\n");
}

TEST_F(SettingsToolTest, ReadsLeaveTheFileAsItWasAndCreateNothing)
{
    EXPECT_EQ(Tool({"get", "ComType"}), kSettingsToolFailed);
    EXPECT_NE(m_err.str().find("no such file"), std::string::npos);
    EXPECT_FALSE(Exists());

    // Two records for one value and stray bytes: a load and save would tidy them away.
    ASSERT_EQ(Tool({"set-int", "ComType", "1"}), kSettingsToolOk);
    const std::string untidy = Bytes() + "xy" + Bytes().substr(6);
    WriteBytes(untidy);
    EXPECT_EQ(Tool({"get-int", "ComType", "dump", "get", "Missing"}), kSettingsToolMissingValue);
    EXPECT_EQ(m_out.str(), "1\n2147483651,Miscl,ComType,1,\n2147483651,Miscl,ComType,1,\n");
    EXPECT_NE(m_err.str().find("no value Missing"), std::string::npos);
    EXPECT_EQ(Bytes(), untidy);
}

TEST_F(SettingsToolTest, LeavesAForeignFileAlone)
{
    WriteBytes("[Settings]\nComType=0\n");
    EXPECT_EQ(Tool({"set-int", "ComType", "1"}), kSettingsToolFailed);
    EXPECT_EQ(Tool({"dump"}), kSettingsToolFailed);
    EXPECT_NE(m_err.str().find("not a settings file"), std::string::npos);
    EXPECT_EQ(Bytes(), "[Settings]\nComType=0\n");

    // An empty file is what a first start of the bridge leaves: it is taken over.
    WriteBytes("");
    EXPECT_EQ(Tool({"set-int", "ComType", "1", "get-int", "ComType"}), kSettingsToolOk);
    EXPECT_EQ(m_out.str(), "1\n");
}

TEST_F(SettingsToolTest, SaysSoWhenABridgeHoldsTheFile)
{
    ASSERT_EQ(Tool({"set-int", "ComType", "1"}), kSettingsToolOk);
    const std::string before = Bytes();
    const int fd = ::open(m_file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Tool({"set-int", "ComType", "0"}), kSettingsToolFailed);
    EXPECT_NE(m_err.str().find("nothing written: Sharing Violation."), std::string::npos) << m_err.str();
    ::close(fd);
    EXPECT_EQ(Bytes(), before);
}

/// Digits grouped as de_DE groups them.
class GermanGrouping : public std::numpunct<char> {
protected:
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// The numbers a script reads back keep their C form whatever locale the process and the
// output stream are in: a stream in de_DE would write 65535 as "65.535".
TEST_F(SettingsToolTest, NumbersKeepTheirFormUnderTheUsersLocale)
{
    for (const char* name : testlocale::kCommaLocales) {
        SCOPED_TRACE(name);
        testlocale::ScopedProcessLocale locale(name);
        if (!locale.Active())
            GTEST_SKIP() << locale.Why();
        m_out.imbue(std::locale(std::locale::classic(), new GermanGrouping));
        ASSERT_EQ(Tool({"set-int", "IPPort", "65535", "set-int", "ComType", "-1234567"}), kSettingsToolOk);
        EXPECT_EQ(Tool({"get-int", "IPPort", "get", "ComType", "dump"}), kSettingsToolOk);
        EXPECT_EQ(m_out.str(), "65535\n-1234567\n"
                               "2147483651,Miscl,IPPort,65535,\n"
                               "2147483651,Miscl,ComType,4293732729,\n");
        m_out.imbue(std::locale::classic());
    }
}

TEST_F(SettingsToolTest, RefusesABadCommandLineBeforeTouchingTheFile)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"set-int", "ComType"},
        {"set-int", "ComType", "zero"},
        {"set-int", "ComType", "4294967296"},
        {"set-string", "Com,Type", "x"},
        {"get"},
        {"set-int", "ComType", "1", "get"},
        // The bridge reads names exactly: one that differs only in case would never be read.
        {"set-int", "minlapms", "1500"},
        {"set-string", "ipaddress", "10.0.0.1"},
        // A minimum lap the bridge cannot use.
        {"set-int", "MinLapMs", "-1"},
        {"set-int", "MinLapMs", "3600001"},
    };
    for (const auto& args : cases) {
        EXPECT_EQ(Tool(args), kSettingsToolBadCommandLine) << ::testing::PrintToString(args);
        EXPECT_NE(m_err.str().find("usage:"), std::string::npos);
    }
    EXPECT_FALSE(Exists());
    EXPECT_EQ(Tool({"set-int", "minlapms", "1500"}), kSettingsToolBadCommandLine);
    EXPECT_EQ(m_err.str().rfind(
                  "vavi-settings: set-int minlapms: the bridge reads MinLapMs (names are matched exactly)\n", 0),
              0u)
        << m_err.str();
    // The whole range, and any other name, as given.
    EXPECT_EQ(Tool({"set-int", "MinLapMs", "0", "set-int", "MinLapMs", "3600000", "set-int", "minlap", "7"}),
              kSettingsToolOk)
        << m_err.str();
}

// The tool names itself as it was started (the package installs it under another name)
// and takes no option but --help and --version; a file named like an option is ./-name.
TEST_F(SettingsToolTest, AnswersOptionsByTheNameItWasStartedBy)
{
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunSettingsTool("vavizodudod-settings", {"--frobnicate=1", "dump"}, out, err),
              kSettingsToolBadCommandLine);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str().substr(0, err.str().find('\n')), "vavizodudod-settings: unknown option --frobnicate");
    EXPECT_NE(err.str().find("\nusage: vavizodudod-settings FILE COMMAND"), std::string::npos);

    err.str({});
    EXPECT_EQ(RunSettingsTool("vavizodudod-settings", {"--version"}, out, err), kSettingsToolOk);
    EXPECT_EQ(out.str(), "vavizodudod-settings (VavizodudOd) " VAVI_VERSION_TEXT "\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_FALSE(Exists());
}

}  // namespace
