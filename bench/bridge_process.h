#pragma once
// The bridge under measurement runs in a process of its own, so that its CPU time and
// memory are the engine's and nothing else's. It is this same program started with
// --bridge-process (and the journal's folder, when it is to write one, and where it
// serves its web view, when it is to serve one); the harness
// drives it with one-line commands on its standard input and reads one-line answers
// ("ok ..." or "error ...") on its standard output.
//
//   start <protocol> <comType> <sourcePort> <txPort>   open the channel and Start
//   stop                                               Stop
//   queue                                              records waiting in the channel
//   cpu                                                user + system CPU time, µs
//   mem                                                resident and peak resident, kB
//   waker <seconds>                                    a bare 20 ms cycle: count, median,
//                                                      p99, mean (ms), CPU (ms/min)
//   direct <protocol> <comPort> <count>                see RunBridgeProcess
//   quit
//
// The bridge process builds for Windows too (bench-bridge.exe, run under Wine by
// scripts/bench.sh --windows); the harness stays on Linux and plays the devices.

#include <string>
#include <vector>
#if !defined(_WIN32)
#include <sys/types.h>
#endif

/// The bridge process's main loop. `direct` decodes <count> passings by calling the
/// engine's decoder itself on the serial source COM<comPort> while no run is active,
/// and builds each passing's record as the reader does; it is the fast way through
/// many passings, since a run takes at most one per 20 ms cycle.
/// With `journalDir` the engine writes its journal there, as the window does; with
/// `webListen` the web view listens to that journal and serves its page there.
int RunBridgeProcess(const std::string& portsDir, const std::string& journalDir = {},
                     const std::string& webListen = {});

/// The bridge process's command line, `--bridge-process PORTS [JOURNAL [WEB]]`, as the
/// harness starts it: true, with the process run and its exit status in `status`; false
/// for any other command line.
bool RunBridgeProcessIfAsked(int argc, char** argv, int& status);

#if !defined(_WIN32)
/// The harness's side: starts the bridge process and talks to it.
class CBridgeProcess {
public:
    /// Starts `command` (program and arguments) with `environment` ("NAME=value")
    /// added to this process's.
    CBridgeProcess(const std::vector<std::string>& command, const std::vector<std::string>& environment);
    ~CBridgeProcess();
    CBridgeProcess(const CBridgeProcess&) = delete;
    CBridgeProcess& operator=(const CBridgeProcess&) = delete;

    /// Sends one command and returns the words of the answer after "ok"; throws on
    /// "error ..." or when no answer comes within `timeoutMs`.
    std::string Ask(const std::string& command, int timeoutMs = 30000);
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    std::string m_pending;
};
#endif
