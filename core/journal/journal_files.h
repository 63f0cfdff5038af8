#pragma once
// What the journal needs from the system: the user's folder for it, the local time,
// and the day files. One file a platform: journal_files_posix.cpp, journal_files_win32.cpp
// (wide calls for every path; paths are UTF-8 here).
//
// Threading contract: every function may be called from any thread.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "core/journal/run_journal.h"

namespace journalfs {

/// Local time of `at` with its offset from UTC, to the millisecond.
JournalLocalTime ToLocalTime(JournalEvent::TimePoint at);
/// A whole second since 1970 (UTC) in the local time zone: its calendar fields and the
/// offset from UTC in force then, in minutes. The platform's own.
void LocalCalendar(long long seconds, std::tm& local, int& offsetMinutes);

/// Makes `path` and every missing folder above it; false with the reason in `why`.
bool MakeFolder(const std::string& path, std::string* why);

struct FileEntry {
    std::string name;
    std::uint64_t size = 0;
};
/// The plain files in `folder` (names only).
std::vector<FileEntry> ListFiles(const std::string& folder);

/// Removes a file; false when it could not be.
bool RemoveFile(const std::string& path);

/// Opens `path` for appending, made when missing, others may read it meanwhile; null
/// with the reason in `why`.
std::FILE* OpenForAppend(const std::string& path, std::string* why);

/// The system's text for an errno value.
std::string ErrorText(int error);

/// `folder` and `name` joined by the platform's separator.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace journalfs
