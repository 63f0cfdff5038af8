#pragma once
// The system calls that a save is made of. What a save does with them, and why, is
// decided once for every platform in reg_file_save.cpp (reg_file_os.h says what it
// promises); each platform's file (reg_file_posix.cpp, reg_file_win32.cpp) only carries
// them out and reports what it found or that the system refused. A call here that fails
// leaves the system's own error code (errno, GetLastError) as the call that failed set it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reg_file_os::sys {

#ifdef _WIN32
using NameChar = wchar_t;  // the wide calls take names of any length
#else
using NameChar = char;
#endif
/// A file's name as the system's calls take it (on Windows the full "\\?\" form).
using Name = std::basic_string<NameChar>;

/// A file the system has open: a descriptor on POSIX, a HANDLE on Windows.
using Handle = std::intptr_t;
/// The invalid value of both.
inline constexpr Handle kNoHandle = -1;

/// The random part at the end of a temporary file's name "<name>.XXXXXX": letters and
/// digits, as many as mkostemp makes.
inline constexpr std::size_t kTempSuffixLength = 6;

/// Whether a backup may be a second name of the file (a hard link) rather than a copy.
extern const bool kBackupByLink;

/// What a save needs to know of a file.
struct Facts {
    /// The volume and the file's number on it: which file it is, whatever its name.
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    /// How many names the file has.
    std::uint64_t links = 0;
};

inline bool SameFile(const Facts& a, const Facts& b)
{
    return a.volume == b.volume && a.index == b.index;
}

// ---- names

/// `path` (a resolved settings file name) as the calls below take it.
Name NativeName(const std::string& path);
/// `name` begins with `prefix`, by the file system's rules of case.
bool NameStartsWith(const Name& name, const Name& prefix);

// ---- an open file

bool Describe(Handle file, Facts& facts);
/// Reads once from `offset` on: how many bytes, 0 at the end of the file, -1 on an error.
long ReadAt(Handle file, char* buffer, std::size_t size, std::uint64_t offset);
/// Writes every byte from `offset` on.
bool WriteAt(Handle file, const char* bytes, std::size_t length, std::uint64_t offset);
/// Makes what was written reach the disk.
bool Flush(Handle file);
/// Makes the file `size` bytes long.
bool Cut(Handle file, std::uint64_t size);

enum class Reservation { reserved, unsupported, refused };
/// Room on the disk for the file, now `oldSize` bytes long, to hold `size` bytes, its
/// content and length left as they are: unsupported where the file system cannot
/// reserve at all, refused where the disk has no room.
Reservation Reserve(Handle file, std::uint64_t oldSize, std::uint64_t size);

void Close(Handle file);
/// The call that just failed met a failing disk.
bool LastErrorIsDiskFault();

// ---- new files and names

/// A new empty file "<path>.XXXXXX" beside `path`, called `name`, open for reading and
/// writing, that no other save may open or remove while it is open (on POSIX a lock, on
/// Windows a share mode that lets only this handle move or delete it); kNoHandle when
/// it cannot be made.
Handle CreateTemp(const Name& path, Name& name);
/// Removes the temporary file `name` open as `file`, and closes it.
void RemoveTemp(Handle file, const Name& name);
/// Moves `from` over `to`, durably.
bool MoveOver(const Name& from, const Name& to);

enum class Move { moved, refused, failed };
/// Moves `from` over the held file `path`, durably: refused where the move cannot be
/// made and `held` holds the old file; failed where it is not known to. (A file held
/// with share mode 0 cannot be replaced, not even by its holder, so on Windows `held`
/// is given up for the moment of the move and taken back after a refusal; while another
/// opener has it then, the move waits for them, but not for ever.)
Move MoveOverHeld(const Name& from, const Name& path, Handle& held);
/// Makes `backup` another name of the file at `path` (only where kBackupByLink).
bool LinkBackup(const Name& path, const Name& backup);

// ---- a new file made like the held one

/// Whether a new file at `path` can be made exactly like the held file in everything
/// that decides who may use it, as far as that can be told before one is made.
bool CanBeMadeLike(Handle held, const Name& path);
/// Gives the new `file` everything of `held` that decides who may use it, and reads it
/// back: false where it cannot be given exactly.
bool MakeAccessLike(Handle file, Handle held);
/// Gives the new `file` the rest of what describes `held` (attributes), once its bytes
/// are in.
bool MakeAttributesLike(Handle file, Handle held);
/// Gives a backup as much of `held`'s access as this process may give: false only where
/// what any owner of a file may set is refused.
bool MakeBackupAccessLike(Handle file, Handle held);

// ---- the folder of the settings file

enum class Found {
    /// Nothing to look into: gone, not a plain file, or held by another opener.
    nothing,
    /// Another name of the held file.
    heldFile,
    /// A plain file that may not be opened for reading.
    unreadable,
    /// A plain file, open.
    opened,
};

class Folder {
public:
    /// Opens the folder of `path` (a native name) to look at the names in it.
    explicit Folder(const Name& path);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    /// False when the folder cannot be read.
    bool IsOpen() const { return m_open; }
    /// The settings file's own name in the folder.
    Name Base() const { return m_path.substr(m_baseAt); }
    /// The names in the folder: at least every one that begins with Base() and a dot.
    std::vector<Name> Names() const;

private:
    friend class Candidate;
    Name m_path;
    std::size_t m_baseAt = 0;
    bool m_open = false;
    /// The open folder where the system keeps one (a DIR* on POSIX).
    std::intptr_t m_handle = -1;
};

/// A name in the folder that may be the leftover of a killed save.
class Candidate {
public:
    explicit Candidate(const Folder& folder) : m_folder(folder) {}
    ~Candidate();
    Candidate(const Candidate&) = delete;
    Candidate& operator=(const Candidate&) = delete;

    /// Looks at `name` without following a link and opens it, unless another opener
    /// holds it; `held` describes the held file.
    Found Open(const Name& name, const Facts& held);
    /// What Open found (volume, number, size and names), beyond `nothing`.
    const Facts& Seen() const { return m_facts; }
    Handle File() const { return m_handle; }
    /// Keeps every save out of the opened file: false while one that still runs has it.
    bool Claim();
    /// Removes what Open found: the opened file, only while the name still leads to
    /// it; otherwise the name.
    void Remove();

private:
    const Folder& m_folder;
    Name m_name;
    Handle m_handle = kNoHandle;
    Facts m_facts;
};

}  // namespace reg_file_os::sys
