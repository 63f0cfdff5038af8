#include "tools/tx_monitor/monitor_options.h"

#include "tools/common/cli_numbers.h"

std::string MonitorUsage()
{
    return
        "usage: tx-monitor [options]\n"
        "Plays the lap display: prints each lap record the bridge sends.\n"
        "  --com N          link the pseudo-terminal as <ports-dir>/COM<N> (default 9)\n"
        "  --ports-dir DIR  folder of COM links (default ./ports)\n"
        "  --count N        exit after N lines (records and MALFORMED reports)\n"
        "  --timeout SECS   exit after SECS in all\n"
        "  --raw            also print each record's bytes in hex\n"
        "Exit status: 0 fine, 1 could not start, 2 --timeout before --count lines,\n"
        "3 a malformed record was seen.\n";
}

bool ParseMonitorOptions(const std::vector<std::string>& args, MonitorOptions& options, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasInlineValue = false;
        const std::size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasInlineValue = true;
        }
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        if (name == "--raw") {
            options.raw = true;
            continue;
        }
        if (name != "--com" && name != "--ports-dir" && name != "--count" && name != "--timeout") {
            error = "unknown option " + name;
            return false;
        }
        if (!hasInlineValue) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        long long integer = 0;
        bool good = true;
        if (name == "--com") {
            good = ParseInteger(value, 1, 255, integer);
            options.comPort = static_cast<int>(integer);
        } else if (name == "--ports-dir") {
            good = !value.empty();
            options.portsDir = value;
        } else if (name == "--count") {
            good = ParseInteger(value, 0, 1LL << 62, integer);
            options.count = integer;
        } else {
            good = ParseNumber(value, 0.0, 1e7, options.timeoutSeconds);
        }
        if (!good) {
            error = "bad value for " + name + ": '" + value + "'";
            return false;
        }
    }
    return true;
}
