#pragma once
// Command line of decoder-sim.

#include <string>
#include <vector>

#include "tools/decoder_sim/decoder_records.h"
#include "tools/decoder_sim/passing_schedule.h"

struct SimOptions {
    DecoderProtocol protocol = DecoderProtocol::Tranx2;
    bool useCom = false;  ///< serve onto a pty linked as COM<comPort>
    int tcpPort = 5100;  ///< else listen on 127.0.0.1:tcpPort (0: any free port)
    int comPort = 0;
    std::string portsDir = "./ports";
    ScheduleSettings schedule;
    bool seedGiven = false;
    int burst = 0;  ///< passings sent at once when the bridge first listens
    long long count = 0;  ///< stop after this many passings sent; 0 = never
    double statusSeconds = 5.0;  ///< status mark period; 0 = none
    bool quiet = false;
    bool help = false;
    bool version = false;
};

/// Parses the arguments after the program name. False with `error` set on a bad
/// option or value; `options` then holds no meaning.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& options, std::string& error);
/// The help text, for the program started as `program`.
std::string SimUsage(const std::string& program);
