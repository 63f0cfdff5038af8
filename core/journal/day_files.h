#pragma once
// The journal's day files: one a local day, "journal-YYYY-MM-DD.tsv" in the journal's
// folder, each beginning with the header line; and which of them stay. Day files older
// than the age cap are removed, then the oldest until all of them together fit the size
// cap; the file being written stays, however large it is. They are measured when a day's
// file is opened and again after every few megabytes written to it.
//
// Threading contract: DefaultJournalFolder may be called from any thread; a
// CJournalDayFiles belongs to the journal thread.

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/journal/journal_line.h"

/// Where this user's journal lives: $XDG_STATE_HOME/vavizodudod (~/.local/state/vavizodudod
/// when unset) on Linux, %LOCALAPPDATA%\VavizodudOd on Windows. Empty, with the reason
/// in `why`, when the system names no such folder.
std::string DefaultJournalFolder(std::string* why = nullptr);

/// The day files in one folder, and the one of them open for writing. Every failure
/// comes back with its reason for the journal's "journal off" line: the file or folder
/// and the system's text.
class CJournalDayFiles {
public:
    /// `keepDays` and `maxTotalBytes` are the age and the size cap.
    CJournalDayFiles(std::string folder, int keepDays, std::uint64_t maxTotalBytes);
    ~CJournalDayFiles();
    CJournalDayFiles(const CJournalDayFiles&) = delete;
    CJournalDayFiles& operator=(const CJournalDayFiles&) = delete;

    /// Makes the folder and every missing one above it; false with the reason.
    bool MakeFolder(std::string& why);
    /// The open file is the one of `local`'s date.
    bool IsOpenFor(const JournalLocalTime& local) const;
    /// Closes the open file and opens the one of `local`'s date (a new one begins with
    /// the header line, one that already has lines keeps its own), then removes what the
    /// caps say; false, with the file closed, and the reason.
    bool Open(const JournalLocalTime& local, std::string& why);
    /// Appends `line` and its line end to the open file; false with the reason.
    bool Write(const std::string& line, std::string& why);
    /// Makes what was written reach the file: false with the reason, and in `lost` the
    /// lines that were written since the last flush and are gone with the buffer.
    /// Nothing to do while no file is open.
    bool Flush(unsigned long& lost, std::string& why);
    /// Closes the open file, if any.
    void Close();
    /// The day file opened last; it stays named after it is closed, and is empty before
    /// the first.
    const std::string& Path() const { return m_path; }

private:
    void Trim(long today);

    std::string m_folder;
    int m_nKeepDays;
    std::uint64_t m_nMaxTotalBytes;
    std::FILE* m_file = nullptr;
    /// The open file's name; empty while none is open.
    std::string m_name;
    std::string m_path;
    unsigned long m_nLinesUnflushed = 0;
    std::uint64_t m_nWrittenSinceTrim = 0;
};
