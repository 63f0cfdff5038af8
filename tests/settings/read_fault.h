#pragma once
// Read failures on demand for the settings tests: this test program's own reads of one
// chosen file fail once a chosen offset is reached, the way a bad disk sector would
// (EIO from read() on POSIX, ERROR_CRC from ReadFile on Windows). Every other read goes
// straight to the system.

#include <string>

namespace settings_test {

/// Reads of the file now at `path` fail from `offset` on.
void FailReadsFrom(const std::string& path, long long offset);
void ClearReadFault();

}  // namespace settings_test
