#pragma once
// Command line of tx-monitor.

#include <string>
#include <vector>

struct MonitorOptions {
    int comPort = 9;
    std::string portsDir = "./ports";
    long long count = 0;  ///< exit after this many printed lines; 0 = never
    bool raw = false;  ///< add each record's bytes in hex
    double timeoutSeconds = 0.0;  ///< exit after this long in all; 0 = never
    bool help = false;
    bool version = false;
};

/// Parses the arguments after the program name; false with `error` set when bad.
bool ParseMonitorOptions(const std::vector<std::string>& args, MonitorOptions& options, std::string& error);
/// The help text, for the program started as `program`.
std::string MonitorUsage(const std::string& program);

/// Exit status of tx-monitor.
enum MonitorExit {
    kMonitorOk = 0,
    kMonitorSetupFailed = 1,
    kMonitorBadCommandLine = 2,  ///< kCommandLineRefused, as for every program
    kMonitorSawMalformed = 3,  ///< at least one MALFORMED line was printed
    kMonitorTimedOut = 4,  ///< --timeout ran out before --count lines
};
