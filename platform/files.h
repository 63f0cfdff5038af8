#pragma once
// Files and folders as the bridge uses them: the journal's day files in this user's
// folder, and the settings file beside the executable with the system calls its save is
// made of. What a save does with those calls, and why, is decided once for every
// platform by the settings store (settings/reg_file_save.cpp); here they are only
// carried out, and report what they found or that the system refused.
//
// One header for every platform: files_posix.cpp and file_access_posix.cpp carry it out
// over POSIX, files_win32.cpp and file_access_win32.cpp over the Win32 calls. Paths are
// UTF-8 on every platform; on Windows they go to the system through the wide calls only
// (platform/utf16.h), because a folder named in characters that the ANSI code page
// cannot hold (a Cyrillic user name on an English system) would otherwise come back
// from the ANSI calls with '?' in it.
//
// A call here that fails leaves the system's own error code (errno, GetLastError) as the
// call that failed set it: LastErrorCode reads it.
//
// Threading contract: every function may be called from any thread. An open Handle, a
// Folder and a Candidate belong to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plat::files {

// ---- paths and the user's folders -----------------------------------------------

/// The characters that end a folder's name in a path.
extern const char kPathSeparators[];

/// `folder` and `name` joined by the platform's separator.
std::string JoinPath(const std::string& folder, const std::string& name);

/// The own name of the file that `path` leads to, so that a rewrite replaces the file
/// rather than a link to it: through any links on POSIX, the full path on Windows;
/// `path` itself when it cannot be resolved.
std::string ResolvedPath(const std::string& path);

/// The running executable's full path, as the system reports it (/proc/self/exe on
/// Linux; GetModuleFileNameW on Windows), of any length; empty, with the system's error
/// set, when it cannot be read.
std::string ExecutablePath();

/// This program's folder for what it keeps of this user's runs: $XDG_STATE_HOME/vavizodudod
/// (~/.local/state/vavizodudod when unset) on Linux, %LOCALAPPDATA%\VavizodudOd on
/// Windows. Empty, with the reason in `why`, when the system names no such folder.
std::string ProgramStateFolder(std::string* why);

/// The name of the group that owns the file at `path`; empty where files have no group
/// or it cannot be found.
std::string FileGroupName(const std::string& path);

/// Who may use the plain file or device at `path` (through any links) as a person
/// reads it: owner and group by name and the permission bits, "root:dialout 0660";
/// empty for anything else, where files have no such thing (Windows), or where it
/// cannot be found.
std::string FileOwnership(const std::string& path);

/// Whether this user is in a group, and whether this process has it yet.
enum class GroupMembership {
    /// The process has the group: what the group may do, it may.
    inProcess,
    /// The user is a member, but the session began before that: it takes a new login.
    notYetInSession,
    /// The user is no member.
    notMember,
    /// No such group, or the system has no groups of users.
    unknown,
};
GroupMembership InGroup(const std::string& group);

/// Where `path` leads when it is a symbolic link: the file at the end of the links, or,
/// where that is missing, the name the link holds; empty when `path` is no link.
std::string LinkTarget(const std::string& path);

// ---- errors ---------------------------------------------------------------------

/// The system's code for the latest failed call on this thread (errno, GetLastError()).
unsigned long LastErrorCode();
/// The system's text for such a code, without a line end; "error <code>" when it has none.
std::string SystemErrorText(unsigned long error);
/// The C library's text for an errno value (on POSIX the same as SystemErrorText).
std::string ErrnoText(int error);

// ---- folders and plain files ----------------------------------------------------

/// Makes `path` and every missing folder above it, each one the user's own (nobody else
/// may look into it where the system says so); false with the reason ("<folder>: <the
/// system's text>") in `why`.
bool MakeFolders(const std::string& path, std::string* why);

struct FileEntry {
    std::string name;
    std::uint64_t size = 0;
};
/// The plain files in `folder` (names only); none when it cannot be read.
std::vector<FileEntry> ListFiles(const std::string& folder);

/// Removes a file; false when it could not be.
bool RemoveFile(const std::string& path);

// ---- a file held open -----------------------------------------------------------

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

/// How long an open that finds the file held elsewhere is worth trying again, in
/// milliseconds. On Windows virus scanners, indexers and sync clients open a file for a
/// moment right after it changed; on POSIX only another instance of the bridge takes the
/// lock, and it is told at once.
extern const unsigned kHeldElsewhereWaitMs;

enum class HoldFor {
    /// Reading and writing: the file is created when missing, and every other opener is
    /// kept out until it is closed, as an exclusive share mode does (on POSIX an
    /// advisory lock stands in for it).
    writing,
    /// Reading only: the file is never created; other readers may come in, writers are
    /// kept out while it is open.
    reading,
};
/// Opens the file at `path` and holds it as `purpose` says. Anything in its place that
/// is not a regular file (a device or a pipe would hang or feed the start-up) is refused
/// as access denied. 0 and the handle in `file`, or the system's error code (a hold
/// elsewhere is the system's sharing violation: EWOULDBLOCK, ERROR_SHARING_VIOLATION).
unsigned long OpenHeld(const std::string& path, HoldFor purpose, Handle& file);
/// Reads the next bytes: how many, 0 at the end of the file, -1 on an error.
long Read(Handle file, char* buffer, std::size_t size);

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

/// `path` (a resolved file name) as the calls below take it.
Name NativeName(const std::string& path);
/// `name` begins with `prefix`, by the file system's rules of case.
bool NameStartsWith(const Name& name, const Name& prefix);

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

// ---- a file that lines are added to (the journal's day files) --------------------

/// Opens the plain file at `path` for adding to its end, made when missing, for the user
/// to write and the user's group to read (rw-r-----), and others may read it meanwhile.
/// Never through a link put in its place (on Windows any reparse point), and never
/// anything that is not a plain file: the lines must not go where the link leads.
/// kNoHandle with the reason ("<path>: <the system's text>") in `why`.
Handle OpenForAppend(const std::string& path, std::string* why);
/// Adds `length` bytes at the end of the file: how many of them reached it, fewer only
/// when the system refused the rest (its error left set, a full disk above all).
/// `end` receives the offset just after the last byte that reached it.
std::size_t Append(Handle file, const char* bytes, std::size_t length, std::uint64_t& end);

enum class Named {
    /// The name leads to the open file.
    same,
    /// Something else has the name now: another file, a link, a folder.
    elsewhere,
    /// Nothing has the name.
    nothing,
};
/// What the name `path`, looked at without following a link, leads to now: the file
/// open as `file`, or not.
Named WhatIsNamed(Handle file, const std::string& path);

// ---- new files and names --------------------------------------------------------

/// The random part at the end of a temporary file's name "<name>.XXXXXX": letters and
/// digits, as many as mkostemp makes.
inline constexpr std::size_t kTempSuffixLength = 6;

/// Whether a backup may be a second name of the file (a hard link) rather than a copy.
extern const bool kBackupByLink;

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
/// opener has it then, the move waits for them, but not for longer than
/// kHeldElsewhereWaitMs.)
Move MoveOverHeld(const Name& from, const Name& path, Handle& held);
/// Makes `backup` another name of the file at `path` (only where kBackupByLink).
bool LinkBackup(const Name& path, const Name& backup);

// ---- a new file made like the held one (file_access_*.cpp) ------------------------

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

// ---- the folder of a held file --------------------------------------------------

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
    /// The file's own name in the folder.
    Name Base() const { return m_path.substr(m_baseAt); }
    /// The names in the folder: at least every one that begins with Base() and a dot.
    std::vector<Name> Names() const;

private:
    friend class Candidate;
    Name m_path;
    std::size_t m_baseAt = 0;
    bool m_open = false;
    /// The open folder where the system keeps one (a DIR* on POSIX).
    [[maybe_unused]] std::intptr_t m_handle = -1;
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

}  // namespace plat::files
