#include "tools/tx_monitor/monitor_options.h"

#include "app/command_line.h"

std::string MonitorUsage(const std::string& program)
{
    return "usage: " + program
           + " [options]\n"
             "Plays the lap display: prints each lap record the bridge sends.\n"
             "  --com N          link the pseudo-terminal as <ports-dir>/COM<N> (default 9)\n"
             "  --ports-dir DIR  folder of COM links (default ./ports)\n"
             "  --count N        exit after N lines (records and MALFORMED reports)\n"
             "  --timeout SECS   exit after SECS in all\n"
             "  --raw            also print each record's bytes in hex\n"
             "  --version        print the version\n"
             "Exit status: 0 fine, 1 could not start, 2 bad command line, 3 a malformed record\n"
             "was seen, 4 --timeout before --count lines.\n";
}

bool ParseMonitorOptions(const std::vector<std::string>& args, MonitorOptions& options, std::string& error)
{
    const std::vector<CommandLineOption> known = {
        IntegerOption("--com", 1, 255, options.comPort),
        ValueOption("--ports-dir",
                    [&](const std::string& value) {
                        options.portsDir = value;
                        return !value.empty();
                    }),
        IntegerOption("--count", 0, 1LL << 62, options.count),
        NumberOption("--timeout", 0.0, 1e7, options.timeoutSeconds),
        SwitchOption("--raw", options.raw),
        SwitchOption("--version", options.version),
    };
    return ReadCommandLineOptions(args, known, options.help, error);
}
