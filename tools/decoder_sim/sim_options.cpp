#include "tools/decoder_sim/sim_options.h"

#include "app/command_line.h"

std::string SimUsage(const std::string& program)
{
    return "usage: " + program
           + " [options]\n"
             "Plays a timing decoder: sends transponder passings to the bridge.\n"
             "  --protocol tranx2|tranx25|p3|rmonitor  record format (default tranx2)\n"
             "  --tcp PORT                 serve on 127.0.0.1:PORT, one bridge at a time (default 5100; 0 = any free "
             "port)\n"
             "  --com N                    serve on a pseudo-terminal linked as <ports-dir>/COM<N> instead\n"
             "  --ports-dir DIR            folder of COM links (default ./ports)\n"
             "  --transponders N           transponders on track (default 4)\n"
             "  --first N                  number of the first transponder (default 1001)\n"
             "  --lap SECONDS              mean lap (default 20)\n"
             "  --spread SECONDS           each lap varies by up to this much (default 2)\n"
             "  --rate R                   R passings per second overall, transponders in turn, instead of laps\n"
             "  --burst N                  send N passings at once when a bridge first listens, then go on\n"
             "  --clock-reset SECONDS      the decoder clock restarts from 0 every SECONDS\n"
             "  --doubled N                every Nth passing is detected twice, the second time --doubled-gap later\n"
             "  --doubled-gap SECONDS      how long after the first detection the second comes (default 0.2)\n"
             "  --status SECONDS           status mark period (default 5; 0 = none)\n"
             "  --count N                  stop after N passings sent\n"
             "  --seed N                   random seed (default: from the clock, printed at start)\n"
             "  --quiet                    print no line per record\n"
             "  --version                  print the version\n"
             "Exit status: 0 fine, 1 could not start, 2 bad command line.\n";
}

bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& options, std::string& error)
{
    bool tcpGiven = false;
    ScheduleSettings& schedule = options.schedule;
    const std::vector<CommandLineOption> known = {
        ValueOption("--protocol", [&](const std::string& value) { return ProtocolFromName(value, options.protocol); }),
        ValueOption("--tcp",
                    [&](const std::string& value) {
                        tcpGiven = true;
                        return ReadInteger(value, 0, 65535, options.tcpPort);
                    }),
        ValueOption("--com",
                    [&](const std::string& value) {
                        options.useCom = true;
                        return ReadInteger(value, 1, 255, options.comPort);
                    }),
        ValueOption("--ports-dir",
                    [&](const std::string& value) {
                        options.portsDir = value;
                        return !value.empty();
                    }),
        IntegerOption("--transponders", 1, 10000, schedule.transponders),
        IntegerOption("--first", 0, 0xFFFFFFFFLL, schedule.firstTransponder),
        NumberOption("--lap", 0.001, 86400.0, schedule.lapSeconds),
        NumberOption("--spread", 0.0, 86400.0, schedule.spreadSeconds),
        NumberOption("--rate", 0.001, 1000.0, schedule.rate),
        IntegerOption("--burst", 0, 100000, options.burst),
        NumberOption("--clock-reset", 0.0, 4294967.0, schedule.clockResetSeconds),
        IntegerOption("--doubled", 0, 1000000, schedule.doubledEvery),
        NumberOption("--doubled-gap", 0.001, 86400.0, schedule.doubledGapSeconds),
        NumberOption("--status", 0.0, 86400.0, options.statusSeconds),
        IntegerOption("--count", 0, 1LL << 62, options.count),
        ValueOption("--seed",
                    [&](const std::string& value) {
                        options.seedGiven = true;
                        return ReadInteger(value, 0, 0xFFFFFFFFLL, schedule.seed);
                    }),
        SwitchOption("--quiet", options.quiet),
        SwitchOption("--version", options.version),
    };
    if (!ReadCommandLineOptions(args, known, options.help, error))
        return false;

    if (tcpGiven && options.useCom) {
        error = "--tcp and --com exclude each other";
        return false;
    }
    if ((options.schedule.clockResetSeconds > 0.0 && options.schedule.clockResetSeconds < 0.01)
        || (options.statusSeconds > 0.0 && options.statusSeconds < 0.01)) {
        error = "--clock-reset and --status take 0 (off) or at least 0.01 s";
        return false;
    }
    if (options.schedule.rate == 0.0 && options.schedule.spreadSeconds >= options.schedule.lapSeconds) {
        error = "--spread must be less than --lap";
        return false;
    }
    const unsigned long long last = static_cast<unsigned long long>(options.schedule.firstTransponder)
                                    + static_cast<unsigned long long>(options.schedule.transponders) - 1;
    const unsigned long long highest = options.protocol == DecoderProtocol::Tranx2 ? 0xFFFFFFULL : 0xFFFFFFFFULL;
    if (last > highest) {
        error = std::string("transponder numbers up to ") + std::to_string(last) + " do not fit the "
                + ProtocolName(options.protocol) + " record (highest " + std::to_string(highest) + ")";
        return false;
    }
    return true;
}
