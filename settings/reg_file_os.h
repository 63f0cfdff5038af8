#pragma once
// The settings file held open, and what its save promises on every platform. The format,
// the reader, the writer and the entries (reg_file.cpp) hold the file only through this;
// the system calls it is made of are the platform's file layer (platform/files.h), and
// the causes of the load messages that the system's error codes stand for are each
// platform's own (reg_file_cause_posix.cpp, reg_file_cause_win32.cpp). The promises:
//
// - A held file is open for reading and writing and keeps every other opener out until
//   it is closed, as an exclusive share mode does. Opening creates a missing file and
//   refuses anything in its place that is not a regular file (a device or a pipe would
//   hang or feed the start-up).
// - Rewrite replaces the file whole (a new file beside it, moved over it once every byte
//   is on the disk) only where the new file can be made exactly like the old one in
//   everything that decides who may use it, and where the old one has no other name:
//   on POSIX its owner, group, mode and extended attributes (ACLs included) and its
//   single link; on Windows its attributes, owner, group and access list (and no
//   integrity label or alternate data stream of its own), its single link, and no
//   symbolic link in its place. Anywhere else (a folder the user may not write, a file
//   shared by a group and owned by another member, hard links, a disk too full for a
//   second copy) it rewrites the held file in place: the space for the new bytes is
//   reserved first, so a full disk refuses the save before any old byte changes; then
//   the new bytes go over the old ones, the rest is cut off, and the file is flushed to
//   the disk. Either way no other opener ever sees a part of the new bytes: Windows
//   cannot replace a file held with share mode 0, so there the old file is given up for
//   the moment of the move, and whoever opens it then reads it whole.
// - After a load that could not read the whole file, Rewrite first keeps the file as
//   "<name>.bak" (every byte of it, including those that could not be read) and writes
//   nothing when it cannot.
// - Temporary files of a save that was killed half-way ("<name>.XXXXXX" and
//   "<name>.bak.XXXXXX") are removed by whoever holds the file next; the temporary
//   files of a save still running are never touched.
// - Errors are reported as the FileCause that the system's own error code stands for.

#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/reg_file.h"

// How a save keeps these promises is decided once, for every platform, in
// reg_file_save.cpp (HeldFile), over the system calls of platform/files.h.

namespace reg_file_os {

/// The file's first bytes; a temporary file that begins otherwise is not ours.
inline constexpr char kMagic[] = "DOZUZI";
inline constexpr std::size_t kMagicLength = sizeof(kMagic) - 1;

/// The cause that the system's error code (errno, GetLastError()) stands for.
FileCause CauseOf(unsigned long error);
/// The same for an open that creates nothing, where a missing name is a missing file.
FileCause CauseOfOpenForReading(unsigned long error);
/// The code stands for a failing disk, which a save does not ask twice.
bool IsDiskFault(unsigned long error);

/// The settings file, open and locked against every other opener while this object
/// holds it.
class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile() { Close(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    /// Opens the file at `path`, creating it when missing, and locks it: FileCause::none,
    /// or why not (a held lock elsewhere is a sharing violation).
    FileCause Open(const std::string& path);
    /// Opens the file at `path` for reading only, without creating it, and keeps every
    /// writer out (other readers may come in) while it is held. Only Read and Close may
    /// follow.
    FileCause OpenForReading(const std::string& path);
    /// Reads the next bytes: how many, 0 at the end of the file, or -1 with `cause`.
    long Read(char* buffer, std::size_t size, FileCause& cause);
    /// The system's code for why the last Open or Read failed.
    unsigned long LastError() const { return m_nError; }
    /// Removes what killed saves left beside the held file, whose own name is `path`.
    void RemoveLeftovers(const std::string& path);
    /// Makes `bytes` the whole content of the held file, whose own name is `path`, as
    /// described above; `keepBackup` after a load that could not read the whole file.
    /// True once the new bytes are on the disk; false leaves the old file as it was,
    /// except for a failing disk in the middle of an in-place rewrite.
    bool Rewrite(const std::string& path, const std::string& bytes, bool keepBackup);
    /// Gives the file up; idempotent.
    void Close();

private:
    FileCause Hold(const std::string& path, bool forReading);

    /// The system's handle of the open file (a descriptor on POSIX, a HANDLE on Windows;
    /// -1 is the invalid value of both, plat::files::kNoHandle).
    std::intptr_t m_handle = -1;
    /// After a whole replacement: the new file, held until Close like the old one, so that
    /// nobody else gets in before this save has finished.
    std::intptr_t m_replacement = -1;
    unsigned long m_nError = 0;
};

}  // namespace reg_file_os
