// The bridge process of the benchmarks built for Windows, run under Wine by the Linux
// bridge-harness (scripts/bench.sh --windows), which plays the devices.

#include "bench/bridge_process.h"

int main(int argc, char** argv)
{
    int status = 2;
    RunBridgeProcessIfAsked(argc, argv, status);
    return status;
}
