#pragma once
// What the end-to-end harness is asked to measure: its command line (bridge-harness
// --help), and the protocol and link of each run.

#include <string>
#include <vector>

#include "tools/decoder_sim/decoder_records.h"

namespace harness {

/// How the decoder reaches the bridge.
enum class Link { Pty, Tcp };

/// A protocol over a link.
struct Combination {
    DecoderProtocol protocol = DecoderProtocol::Tranx2;
    Link link = Link::Pty;
};

/// "tranx2/pty", as the options write it.
std::string Name(const Combination& c);

struct Options {
    std::vector<Combination> latencyOn{Combination{}};
    Combination main;  ///< burst, sustained and idle runs
    int latencyPassings = 1000;
    int burst = 500;
    double rate = 40.0;
    int sustainSeconds = 60;
    int idleSeconds = 60;
    long memoryPassings = 100000;
    std::vector<std::string> only;
    unsigned seed = 1;
    int wakerSeconds = 10;
    double webRate = 50.0;  ///< the web view's long run: passings a second ...
    int webSoakSeconds = 600;  ///< ... for this long
    std::string windowsBridge;  ///< bench-bridge.exe: the bridge runs under Wine
    std::string winePrefix;
};

/// Prints the usage on standard output.
void Usage();
/// Reads the command line into `o`; throws std::runtime_error with the reason for one
/// it cannot take. --help prints the usage and ends the program.
bool ParseOptions(int argc, char** argv, Options& o);
/// The run named `part` is to be made (--only names it, or there is no --only).
bool Wanted(const Options& o, const char* part);

}  // namespace harness
