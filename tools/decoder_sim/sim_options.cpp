#include "tools/decoder_sim/sim_options.h"

#include "tools/common/cli_numbers.h"

std::string SimUsage()
{
    return
        "usage: decoder-sim [options]\n"
        "Plays a timing decoder: sends transponder passings to the bridge.\n"
        "  --protocol tranx2|tranx25  record format (default tranx2)\n"
        "  --tcp PORT                 serve on 127.0.0.1:PORT, one bridge at a time (default 5100; 0 = any free port)\n"
        "  --com N                    serve on a pseudo-terminal linked as <ports-dir>/COM<N> instead\n"
        "  --ports-dir DIR            folder of COM links (default ./ports)\n"
        "  --transponders N           transponders on track (default 4)\n"
        "  --first N                  number of the first transponder (default 1001)\n"
        "  --lap SECONDS              mean lap (default 20)\n"
        "  --spread SECONDS           each lap varies by up to this much (default 2)\n"
        "  --rate R                   R passings per second overall, transponders in turn, instead of laps\n"
        "  --burst N                  send N passings at once when a bridge first listens, then go on\n"
        "  --clock-reset SECONDS      the decoder clock restarts from 0 every SECONDS\n"
        "  --status SECONDS           status mark period (default 5; 0 = none)\n"
        "  --count N                  stop after N passings sent\n"
        "  --seed N                   random seed (default: from the clock, printed at start)\n"
        "  --quiet                    print no line per record\n";
}

namespace {

bool TakeValue(const std::vector<std::string>& args, std::size_t& i, const std::string& name,
               std::string& value, std::string& error)
{
    if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
    }
    value = args[++i];
    return true;
}

}  // namespace

bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& options, std::string& error)
{
    bool tcpGiven = false;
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
        if (name == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (!hasInlineValue && !TakeValue(args, i, name, value, error))
            return false;

        long long integer = 0;
        double number = 0.0;
        bool good = true;
        if (name == "--protocol") {
            if (value == "tranx2")
                options.protocol = DecoderProtocol::Tranx2;
            else if (value == "tranx25")
                options.protocol = DecoderProtocol::Tranx25;
            else
                good = false;
        } else if (name == "--tcp") {
            good = ParseInteger(value, 0, 65535, integer);
            options.tcpPort = static_cast<int>(integer);
            tcpGiven = true;
        } else if (name == "--com") {
            good = ParseInteger(value, 1, 255, integer);
            options.comPort = static_cast<int>(integer);
            options.useCom = true;
        } else if (name == "--ports-dir") {
            good = !value.empty();
            options.portsDir = value;
        } else if (name == "--transponders") {
            good = ParseInteger(value, 1, 10000, integer);
            options.schedule.transponders = static_cast<int>(integer);
        } else if (name == "--first") {
            good = ParseInteger(value, 0, 0xFFFFFFFFLL, integer);
            options.schedule.firstTransponder = static_cast<uint32_t>(integer);
        } else if (name == "--lap") {
            good = ParseNumber(value, 0.001, 86400.0, number);
            options.schedule.lapSeconds = number;
        } else if (name == "--spread") {
            good = ParseNumber(value, 0.0, 86400.0, number);
            options.schedule.spreadSeconds = number;
        } else if (name == "--rate") {
            good = ParseNumber(value, 0.001, 1000.0, number);
            options.schedule.rate = number;
        } else if (name == "--burst") {
            good = ParseInteger(value, 0, 100000, integer);
            options.burst = static_cast<int>(integer);
        } else if (name == "--clock-reset") {
            good = ParseNumber(value, 0.0, 4294967.0, number);
            options.schedule.clockResetSeconds = number;
        } else if (name == "--status") {
            good = ParseNumber(value, 0.0, 86400.0, number);
            options.statusSeconds = number;
        } else if (name == "--count") {
            good = ParseInteger(value, 0, 1LL << 62, integer);
            options.count = integer;
        } else if (name == "--seed") {
            good = ParseInteger(value, 0, 0xFFFFFFFFLL, integer);
            options.schedule.seed = static_cast<uint32_t>(integer);
            options.seedGiven = true;
        } else {
            error = "unknown option " + name;
            return false;
        }
        if (!good) {
            error = "bad value for " + name + ": '" + value + "'";
            return false;
        }
    }

    if (tcpGiven && options.useCom) {
        error = "--tcp and --com exclude each other";
        return false;
    }
    if ((options.schedule.clockResetSeconds > 0.0 && options.schedule.clockResetSeconds < 0.01) ||
        (options.statusSeconds > 0.0 && options.statusSeconds < 0.01)) {
        error = "--clock-reset and --status take 0 (off) or at least 0.01 s";
        return false;
    }
    if (options.schedule.rate == 0.0 &&
        options.schedule.spreadSeconds >= options.schedule.lapSeconds) {
        error = "--spread must be less than --lap";
        return false;
    }
    const unsigned long long last = static_cast<unsigned long long>(options.schedule.firstTransponder) +
                                    static_cast<unsigned long long>(options.schedule.transponders) - 1;
    const unsigned long long highest =
        options.protocol == DecoderProtocol::Tranx2 ? 0xFFFFFFULL : 0xFFFFFFFFULL;
    if (last > highest) {
        error = std::string("transponder numbers up to ") + std::to_string(last) +
                " do not fit the " + ProtocolName(options.protocol) + " record (highest " +
                std::to_string(highest) + ")";
        return false;
    }
    return true;
}
