#pragma once
// CPU time as Linux counts it (/proc, getrusage): the whole machine's, for the load
// during the runs; each thread of the bridge process; and the least a thread that wakes
// every 20 ms can cost, the floor of the idle figure.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace harness {

/// Busy and total jiffies of the whole machine, for the load during the run.
std::pair<long long, long long> MachineCpu();
/// The load averages over 1, 5 and 15 minutes: "0.52 0.61 0.70".
std::string LoadAverage();

/// CPU time of each thread of a process, ns, by thread id. In the bridge process the
/// ids come in the order the threads were made: main, writer, reader.
std::vector<std::pair<int, long long>> ThreadCpu(pid_t pid);
/// "main 0.1, writer 1.2, reader 2.3 ms/min" from two samples of ThreadCpu.
std::string PerThread(const std::vector<std::pair<int, long long>>& before,
                      const std::vector<std::pair<int, long long>>& after, double elapsedUs);

/// Times the threads of a process went to sleep of their own accord and were woken
/// again since they began (voluntary_ctxt_switches of each /proc/<pid>/task/*/status,
/// summed): what an idle process's timers and looks cost the machine's sleep.
long long VoluntaryWakeUps(pid_t pid);

/// CPU time of the least a thread can do 50 times a second: sleep 20 ms and wake.
/// Nothing polled every 20 ms can cost less; it is the floor of the idle figure.
double WakeFloorMsPerMinute(int seconds);

}  // namespace harness
