#pragma once
// Read failures on demand for the settings tests: this test program's own read()
// returns EIO for one chosen file once a chosen offset is reached, the way a bad disk
// sector would. Every other read goes straight to the system call.

#include <sys/types.h>

#include <string>

namespace settings_test {

/// Reads of the file now at `path` fail with EIO from `offset` on.
void FailReadsFrom(const std::string& path, off_t offset);
void ClearReadFault();

}  // namespace settings_test
