// The tools' command lines: the words a refused line gets, the forms a line may take,
// and what the built programs do with --help and with a line they refuse.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/version.h"
#include "child_process.h"
#include "tools/decoder_sim/sim_options.h"
#include "tools/tx_monitor/monitor_options.h"

namespace {

constexpr int kDeadlineMs = 20000;

using Parse = std::function<bool(const std::vector<std::string>&, std::string&)>;

bool ParseSim(const std::vector<std::string>& args, std::string& error)
{
    SimOptions options;
    return ParseSimOptions(args, options, error);
}

bool ParseMonitor(const std::vector<std::string>& args, std::string& error)
{
    MonitorOptions options;
    return ParseMonitorOptions(args, options, error);
}

TEST(ToolCommandLine, ARefusedLineNamesTheFirstArgumentItCouldNotTake)
{
    struct Case {
        const char* tool;
        Parse parse;
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"sim", ParseSim, {"--colour", "red"}, "unknown option --colour"},
        {"sim", ParseSim, {"--colour=red"}, "unknown option --colour"},
        {"monitor", ParseMonitor, {"--baud", "9600"}, "unknown option --baud"},
        {"monitor", ParseMonitor, {"COM9"}, "unknown option COM9"},
        {"monitor", ParseMonitor, {"--baud"}, "unknown option --baud"},
        {"sim", ParseSim, {"--lap", "2", "--count"}, "--count needs a value"},
        {"monitor", ParseMonitor, {"--timeout"}, "--timeout needs a value"},
        {"sim", ParseSim, {"--lap", "abc"}, "bad value for --lap: 'abc'"},
        {"sim", ParseSim, {"--ports-dir="}, "bad value for --ports-dir: ''"},
        {"sim", ParseSim, {"--protocol", "p4"}, "bad value for --protocol: 'p4'"},
        {"monitor", ParseMonitor, {"--com=256"}, "bad value for --com: '256'"},
        {"monitor", ParseMonitor, {"--count", "-1", "--baud"}, "bad value for --count: '-1'"},
        // What the whole line must satisfy is checked once every argument is read.
        {"sim", ParseSim, {"--tcp", "5100", "--com", "3"}, "--tcp and --com exclude each other"},
        {"sim", ParseSim, {"--lap", "2", "--spread", "2"}, "--spread must be less than --lap"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(c.parse(c.args, error)) << c.tool << " " << c.args[0];
        EXPECT_EQ(error, c.error) << c.tool << " " << c.args[0];
    }
}

TEST(ToolCommandLine, ValuesAndSwitchesTakeEitherForm)
{
    SimOptions sim;
    std::string error;
    // A value may begin with dashes or hold '='; a switch ignores a value given to it;
    // -h counts wherever it stands.
    ASSERT_TRUE(ParseSimOptions({"--ports-dir", "--quiet", "--quiet=no", "--tcp=0", "-h", "--seed", "7"}, sim, error))
        << error;
    EXPECT_EQ(sim.portsDir, "--quiet");
    EXPECT_TRUE(sim.quiet);
    EXPECT_EQ(sim.tcpPort, 0);
    EXPECT_TRUE(sim.help);
    EXPECT_TRUE(sim.seedGiven);
    EXPECT_EQ(sim.schedule.seed, 7u);

    MonitorOptions monitor;
    ASSERT_TRUE(ParseMonitorOptions({"--ports-dir=a=b", "--help", "--raw"}, monitor, error)) << error;
    EXPECT_EQ(monitor.portsDir, "a=b");
    EXPECT_TRUE(monitor.help);
    EXPECT_TRUE(monitor.raw);
}

// Run as programs: --help prints the usage and --version the version on standard output
// and end well; a refused line ends with status 2 and prints nothing there (its words
// and the usage go to standard error).
TEST(ToolCommandLine, ProgramsAnswerHelpAndARefusedLineBeforeDoingAnything)
{
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int status;
        std::string firstLine;
    };
    const std::vector<Case> cases = {
        {DECODER_SIM_PATH, {"--help"}, 0, "usage: decoder-sim [options]"},
        {DECODER_SIM_PATH, {"--com", "0", "--help"}, kCommandLineRefused, ""},
        {DECODER_SIM_PATH, {"--version", "--tcp", "1"}, 0, "decoder-sim (VavizodudOd) " VAVI_VERSION_TEXT},
        {TX_MONITOR_PATH, {"-h", "--version"}, 0, "usage: tx-monitor [options]"},
        {TX_MONITOR_PATH, {"--baud", "9600"}, kCommandLineRefused, ""},
        {TX_MONITOR_PATH, {"--version=no"}, 0, "tx-monitor (VavizodudOd) " VAVI_VERSION_TEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        std::vector<std::string> argv{c.program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CChildProcess child;
        ASSERT_TRUE(child.Start(argv));
        std::string line;
        const bool printed = child.ReadLine(line, kDeadlineMs);
        EXPECT_EQ(child.Wait(kDeadlineMs), c.status);
        EXPECT_EQ(printed ? line : "", c.firstLine);
    }
}

}  // namespace
