#pragma once
// A save cut short at a chosen system call: this test program's own fsync() and
// ftruncate() stop a child that asked for it at its first such call, so the parent can
// kill it there, the way a kill during a save at exit would land. Every other call goes
// straight to the system call.

#include <functional>
#include <string>

namespace settings_test {

/// Runs `body` in a forked child whose first call of `call` ("fsync" or "ftruncate")
/// stops it; the parent kills it there with SIGKILL. "" when it was killed there, or
/// what happened instead.
std::string KillInside(const char* call, const std::function<std::string()>& body);

}  // namespace settings_test
