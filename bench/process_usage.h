#pragma once
// What the bridge process reports of itself: CPU time and memory, from the system's
// own accounts (process_usage_posix.cpp, process_usage_win32.cpp).

#include <string>

namespace benchrig {

/// User + system CPU time of this process, µs.
long long ProcessCpuMicros();
/// User + system CPU time of the calling thread, µs.
long long ThreadCpuMicros();
/// "<resident> <peak resident>" of this process, kB.
std::string MemoryKb();

}  // namespace benchrig
