#pragma once
// The journal's day files: one a local day, "journal-YYYY-MM-DD.tsv" in the journal's
// folder, each beginning with the header line; and which of them stay. Day files older
// than the age cap are removed, but never one of the newest day files (as many as the
// cap has days), so that a clock set far ahead cannot take the whole history; then the
// oldest go until all of them together fit the size cap; the file being written stays,
// however large it is. They are measured when a day's file is opened and again after
// every few megabytes written to it.
//
// The file holds whole lines only. Lines are gathered and go out in one write; when the
// disk takes only part of them (a full disk), the part of a line that reached the file
// is cut off again, and a file that already ends inside a line (a bridge killed while it
// wrote) is cut back to its last whole line before anything is added to it. So every
// line a reader finds is whole, and the count of what is lost is exact.
//
// Threading contract: DefaultJournalFolder may be called from any thread; a
// CJournalDayFiles belongs to the journal thread.

#include <cstdint>
#include <string>
#include <vector>

#include "core/journal/journal_line.h"
#include "platform/files.h"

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
    /// A file is open.
    bool IsOpen() const { return m_file != plat::files::kNoHandle; }
    /// The open file is the one of `local`'s date.
    bool IsOpenFor(const JournalLocalTime& local) const;
    /// Closes the open file and opens the one of `local`'s date, never through a link
    /// (a new one gets the header line, to go out with the next Flush; one that already
    /// has lines keeps its own), then removes what the caps say; false, with the file
    /// closed, and the reason.
    bool Open(const JournalLocalTime& local, std::string& why);
    /// Reopens the file of the open one's date by its name, as Open does.
    bool Reopen(std::string& why);
    /// What the open file's name leads to now: a file removed or replaced while it was
    /// written shows here.
    plat::files::Named WhatIsNamed() const;

    /// What a Flush did.
    struct Flushed {
        /// Lines that reached the file.
        unsigned long nWritten = 0;
        /// What the lines that did not stand for: see Add.
        unsigned long nLost = 0;
    };
    /// Adds `line` and its line end to what goes out with the next Flush. `weight` is
    /// what the line stands for when it is lost: 1 for an event, the count it carries
    /// for a line about lost lines (so that the count is not lost with it), 0 for the
    /// header. False, with the reason and `flushed`, when so much had gathered that it
    /// went out at once and failed.
    bool Add(const std::string& line, unsigned long weight, Flushed& flushed, std::string& why);
    /// Writes what has gathered: false with the reason when the file took only part of
    /// it (its whole lines stay, the rest is cut back). Nothing to do while no file is
    /// open.
    bool Flush(Flushed& flushed, std::string& why);
    /// Closes the open file, if any; what has gathered and not gone out is forgotten.
    void Close();
    /// The day file opened last; it stays named after it is closed, and is empty before
    /// the first.
    const std::string& Path() const { return m_path; }

private:
    bool OpenNamed(const std::string& name, std::string& why);
    void Trim(long today);
    /// Cuts the open file back to the end of its last whole line.
    bool CutToWholeLines(std::string& why);

    std::string m_folder;
    int m_nKeepDays;
    std::uint64_t m_nMaxTotalBytes;
    plat::files::Handle m_file = plat::files::kNoHandle;
    /// The open file's name; empty while none is open.
    std::string m_name;
    std::string m_path;
    /// Lines gathered for the next Flush, and where each ends in it with its weight.
    std::string m_pending;
    struct Pending {
        std::size_t end;
        unsigned long weight;
    };
    std::vector<Pending> m_pendingLines;
    std::uint64_t m_nWrittenSinceTrim = 0;
};
