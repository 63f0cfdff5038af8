// The bridge process of the benchmarks built for Windows, run under Wine by the Linux
// bridge-harness (scripts/bench.sh --windows), which plays the devices.

#include <cstring>

#include "bench/bridge_process.h"

int main(int argc, char** argv)
{
    if (argc >= 3 && argc <= 5 && std::strcmp(argv[1], "--bridge-process") == 0)
        return RunBridgeProcess(argv[2], argc >= 4 ? argv[3] : "", argc == 5 ? argv[4] : "");
    return 2;
}
