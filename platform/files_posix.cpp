// Files and folders on POSIX: $XDG_STATE_HOME for the program's state, plain POSIX file
// calls, an advisory lock (flock) standing in for the exclusive share mode, and rename
// and fsync for a save. Who may use a new file (owner, group, mode, extended
// attributes) is in file_access_posix.cpp.

#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat::files {

namespace {

// A Save of another instance renames a new file over the old one; a loader that
// locked the old one tries again on the new one, but not for ever.
constexpr int kOpenAttempts = 8;

int Fd(Handle handle)
{
    return static_cast<int>(handle);
}

// The GNU and the XSI strerror_r differ in their result; both are thread-safe.
[[maybe_unused]] const char* PickText(int result, const char* buffer)
{
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* PickText(const char* result, const char*)
{
    return result;
}

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    // A service or su may leave HOME out; the password database still knows.
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr
        && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

int OpenNoIntr(const char* path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int LockNoIntr(int fd, int operation)
{
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

bool SameInode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock belongs to the inode, and a save may replace the file by renaming a new one
// over it, so after locking, the name must still lead to the inode that was locked:
// 0 and the descriptor, or the errno.
int OpenLocked(const std::string& path, HoldFor purpose, int& fdOut)
{
    const bool forReading = purpose == HoldFor::reading;
    const int access = forReading ? O_RDONLY : O_RDWR | O_CREAT;
    const int lock = forReading ? LOCK_SH : LOCK_EX;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // O_NONBLOCK: something that is not a regular file in the file's place must not
        // hang the start-up; it is refused below.
        const int fd = OpenNoIntr(path.c_str(), access | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0)
            return errno;
        struct stat held {};
        if (::fstat(fd, &held) != 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (!S_ISREG(held.st_mode)) {
            ::close(fd);
            return EACCES;
        }
        if (LockNoIntr(fd, lock | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        struct stat named {};
        if (::stat(path.c_str(), &named) == 0 && SameInode(named, held)) {
            fdOut = fd;
            return 0;
        }
        ::close(fd);
    }
    return EWOULDBLOCK;
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAllAt(int fd, const char* bytes, std::size_t length, off_t offset)
{
    while (length > 0) {
        const ssize_t written = ::pwrite(fd, bytes, length, offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

// Makes a rename in the file's folder survive a power cut.
void SyncFolder(const std::string& path)
{
    const int fd = OpenNoIntr(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

Facts FactsOf(const struct stat& info)
{
    Facts facts;
    facts.volume = static_cast<std::uint64_t>(info.st_dev);
    facts.index = static_cast<std::uint64_t>(info.st_ino);
    facts.size = static_cast<std::uint64_t>(info.st_size);
    facts.links = static_cast<std::uint64_t>(info.st_nlink);
    return facts;
}

}  // namespace

// ---- paths and the user's folders

const char kPathSeparators[] = "/";

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string ResolvedPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string ExecutablePath()
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    // An executable replaced while it runs (an update) reads as "<path> (deleted)";
    // its settings are still those beside the path.
    static const std::string kDeleted = " (deleted)";
    if (buffer.size() > kDeleted.size()
        && buffer.compare(buffer.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0
        && ::access(buffer.c_str(), F_OK) != 0)
        buffer.resize(buffer.size() - kDeleted.size());
    return buffer;
}

std::string ProgramStateFolder(std::string* why)
{
    // The XDG rules ignore a relative path in the variable.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return JoinPath(state, "vavizodudod");
    const std::string home = HomeFolder();
    if (home.empty()) {
        if (why != nullptr)
            *why = "neither XDG_STATE_HOME nor HOME names a folder";
        return {};
    }
    return home + "/.local/state/vavizodudod";
}

std::string FileGroupName(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    std::vector<char> buffer(4096);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return {};
    return found->gr_name;
}

std::string FileOwnership(const std::string& path)
{
    // Of a folder in a file's place, or a pipe, who may use it is not the question.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode)))
        return {};
    std::vector<char> buffer(4096);
    std::string owner = std::to_string(info.st_uid);
    struct passwd user {};
    struct passwd* foundUser = nullptr;
    if (::getpwuid_r(info.st_uid, &user, buffer.data(), buffer.size(), &foundUser) == 0 && foundUser != nullptr)
        owner = foundUser->pw_name;
    std::string group = std::to_string(info.st_gid);
    struct group entry {};
    struct group* foundGroup = nullptr;
    if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &foundGroup) == 0 && foundGroup != nullptr)
        group = foundGroup->gr_name;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return owner + ":" + group + " " + mode;
}

GroupMembership InGroup(const std::string& group)
{
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return GroupMembership::unknown;
    const gid_t gid = found->gr_gid;
    if (::getegid() == gid)
        return GroupMembership::inProcess;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(count > 0 ? count : 0));
    if (count > 0 && ::getgroups(count, groups.data()) == count)
        for (const gid_t g : groups)
            if (g == gid)
                return GroupMembership::inProcess;
    // The group database: the members it lists, and the users whose own group it is.
    std::vector<char> userBuffer(4096);
    struct passwd user {};
    struct passwd* me = nullptr;
    if (::getpwuid_r(::getuid(), &user, userBuffer.data(), userBuffer.size(), &me) != 0 || me == nullptr)
        return GroupMembership::notMember;
    if (me->pw_gid == gid)
        return GroupMembership::notYetInSession;
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member)
        if (std::strcmp(*member, me->pw_name) == 0)
            return GroupMembership::notYetInSession;
    return GroupMembership::notMember;
}

std::string LinkTarget(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return {};
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        std::string target(resolved);
        std::free(resolved);
        return target;
    }
    std::string named(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4095) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), named.data(), named.size());
    if (length <= 0)
        return {};
    named.resize(static_cast<std::size_t>(length));
    return named;
}

// ---- errors

unsigned long LastErrorCode()
{
    return static_cast<unsigned long>(errno);
}

std::string SystemErrorText(unsigned long error)
{
    char buffer[256] = "";
    const char* text = PickText(::strerror_r(static_cast<int>(error), buffer, sizeof buffer), buffer);
    return text != nullptr && *text != '\0' ? std::string(text) : "error " + std::to_string(error);
}

std::string ErrnoText(int error)
{
    return SystemErrorText(static_cast<unsigned long>(error));
}

// ---- folders and plain files

bool MakeFolders(const std::string& path, std::string* why)
{
    std::string partial;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t slash = path.find('/', from);
        if (slash == std::string::npos)
            slash = path.size();
        partial = path.substr(0, slash);
        from = slash + 1;
        if (partial.empty())
            continue;
        // The user's own: nobody else needs to look into it.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            if (why != nullptr)
                *why = partial + ": " + ErrnoText(errno);
            return false;
        }
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        if (why != nullptr)
            *why = path + ": " + ErrnoText(errno != 0 ? errno : ENOTDIR);
        return false;
    }
    return true;
}

std::vector<FileEntry> ListFiles(const std::string& folder)
{
    std::vector<FileEntry> files;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return files;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode))
            files.push_back({entry->d_name, static_cast<std::uint64_t>(info.st_size)});
    }
    ::closedir(dir);
    return files;
}

bool RemoveFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

// ---- a file held open

// Only another instance of the bridge takes the lock, and it is told at once.
const unsigned kHeldElsewhereWaitMs = 0;

unsigned long OpenHeld(const std::string& path, HoldFor purpose, Handle& file)
{
    int fd = -1;
    if (const int error = OpenLocked(path, purpose, fd); error != 0)
        return static_cast<unsigned long>(error);
    file = fd;
    return 0;
}

long Read(Handle file, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(Fd(file), buffer, size);
        if (got >= 0 || errno != EINTR)
            return static_cast<long>(got);
    }
}

Name NativeName(const std::string& path)
{
    return path;
}

bool NameStartsWith(const Name& name, const Name& prefix)
{
    return name.compare(0, prefix.size(), prefix) == 0;
}

bool Describe(Handle file, Facts& facts)
{
    struct stat info {};
    if (::fstat(Fd(file), &info) != 0)
        return false;
    facts = FactsOf(info);
    return true;
}

long ReadAt(Handle file, char* buffer, std::size_t size, std::uint64_t offset)
{
    ssize_t got;
    do {
        got = ::pread(Fd(file), buffer, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

bool WriteAt(Handle file, const char* bytes, std::size_t length, std::uint64_t offset)
{
    return WriteAllAt(Fd(file), bytes, length, static_cast<off_t>(offset));
}

bool Flush(Handle file)
{
    return ::fsync(Fd(file)) == 0;
}

bool Cut(Handle file, std::uint64_t size)
{
    return ::ftruncate(Fd(file), static_cast<off_t>(size)) == 0;
}

Reservation Reserve(Handle file, std::uint64_t oldSize, std::uint64_t size)
{
    const int fd = Fd(file);
    const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (error == 0)
        return Reservation::reserved;
    if (error == EINVAL || error == EOPNOTSUPP || error == ENOSYS)
        return Reservation::unsupported;
    // The C library's fallback for file systems that cannot reserve may have grown the
    // file with zeros before it ran out; the reader would skip them, but the old length
    // is put back.
    struct stat now {};
    if (::fstat(fd, &now) == 0 && static_cast<std::uint64_t>(now.st_size) != oldSize) {
        [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(oldSize));
    }
    errno = error;
    return Reservation::refused;
}

void Close(Handle file)
{
    if (file >= 0)
        ::close(Fd(file));
}

// ---- a file that lines are added to

Handle OpenForAppend(const std::string& path, std::string* why)
{
    // O_NOFOLLOW: a link put at the file's name is refused rather than followed.
    // O_NONBLOCK: a pipe in its place must not hang the open; it is refused below.
    // Read access too: whoever adds to the file looks at how its last line ends.
    // The group may read: a service's journal is read by its group's members.
    const int fd =
        OpenNoIntr(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0640);
    int error = fd < 0 ? errno : 0;
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) != 0)
        error = errno;
    else if (fd >= 0 && !S_ISREG(info.st_mode))
        error = EINVAL;
    if (error == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    if (why != nullptr) {
        // ELOOP is what O_NOFOLLOW gives a link; its own text speaks of "levels".
        const std::string text = error == ELOOP    ? "a link is in the file's place, and the journal does not follow it"
                                 : error == EINVAL ? "not a plain file"
                                                   : ErrnoText(error);
        *why = path + ": " + text;
    }
    errno = error;
    return kNoHandle;
}

std::size_t Append(Handle file, const char* bytes, std::size_t length, std::uint64_t& end)
{
    const int fd = Fd(file);
    std::size_t done = 0;
    int error = 0;
    while (done < length) {
        const ssize_t written = ::write(fd, bytes + done, length - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    // With O_APPEND the offset is just after what this write added.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    end = at < 0 ? 0 : static_cast<std::uint64_t>(at);
    if (error != 0)
        errno = error;
    return done;
}

Named WhatIsNamed(Handle file, const std::string& path)
{
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Named::nothing : Named::elsewhere;
    struct stat open {};
    if (::fstat(Fd(file), &open) != 0 || !S_ISREG(named.st_mode) || !SameInode(named, open))
        return Named::elsewhere;
    return Named::same;
}

// ---- new files and names

// The backup after a partial read is another name of the file where the file is
// replaced whole: it keeps every byte, even those that could not be read.
const bool kBackupByLink = true;

Handle CreateTemp(const Name& path, Name& name)
{
    name = path + "." + std::string(kTempSuffixLength, 'X');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return kNoHandle;
    // Locked from its first moment until it is renamed or removed.
    if (LockNoIntr(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::unlink(name.c_str());
        ::close(fd);
        errno = error;
        return kNoHandle;
    }
    return fd;
}

void RemoveTemp(Handle file, const Name& name)
{
    ::unlink(name.c_str());
    ::close(Fd(file));
}

bool MoveOver(const Name& from, const Name& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return false;
    SyncFolder(to);
    return true;
}

// The lock stays with the old file through the rename; a loader that gets it finds
// that the name leads to another file, and tries again on that one.
Move MoveOverHeld(const Name& from, const Name& path, Handle&)
{
    return MoveOver(from, path) ? Move::moved : Move::refused;
}

bool LinkBackup(const Name& path, const Name& backup)
{
    std::string linkName = backup + "." + std::string(kTempSuffixLength, 'X');
    const int placeholder = ::mkostemp(linkName.data(), O_CLOEXEC);
    if (placeholder < 0)
        return false;
    ::close(placeholder);
    ::unlink(linkName.c_str());
    if (::link(path.c_str(), linkName.c_str()) != 0)
        return false;
    const bool ok = ::rename(linkName.c_str(), backup.c_str()) == 0;
    // Still there when the backup already was another name of the file.
    ::unlink(linkName.c_str());
    if (ok)
        SyncFolder(backup);
    return ok;
}

// ---- the folder of a held file

Folder::Folder(const Name& path) : m_path(path)
{
    DIR* folder = ::opendir(FolderOf(path).c_str());
    if (folder == nullptr)
        return;
    m_handle = reinterpret_cast<std::intptr_t>(folder);
    const std::size_t slash = path.rfind('/');
    m_baseAt = slash == std::string::npos ? 0 : slash + 1;
    m_open = true;
}

Folder::~Folder()
{
    if (m_handle != -1)
        ::closedir(reinterpret_cast<DIR*>(m_handle));
}

std::vector<Name> Folder::Names() const
{
    std::vector<Name> names;
    DIR* folder = reinterpret_cast<DIR*>(m_handle);
    while (const dirent* entry = ::readdir(folder))
        names.emplace_back(entry->d_name);
    return names;
}

Candidate::~Candidate()
{
    Close(m_handle);
}

Found Candidate::Open(const Name& name, const Facts& held)
{
    const int folder = ::dirfd(reinterpret_cast<DIR*>(m_folder.m_handle));
    m_name = name;
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
        return Found::nothing;
    m_facts = FactsOf(named);
    if (SameFile(m_facts, held))
        return Found::heldFile;
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES ? Found::unreadable : Found::nothing;
    m_handle = fd;
    struct stat opened {};
    return ::fstat(fd, &opened) == 0 && SameInode(opened, named) ? Found::opened : Found::nothing;
}

bool Candidate::Claim()
{
    return LockNoIntr(Fd(m_handle), LOCK_EX | LOCK_NB) == 0;
}

void Candidate::Remove()
{
    const int folder = ::dirfd(reinterpret_cast<DIR*>(m_folder.m_handle));
    struct stat again {};
    if (m_handle != kNoHandle
        && (::fstatat(folder, m_name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(FactsOf(again), m_facts)))
        return;
    ::unlinkat(folder, m_name.c_str(), 0);
}

}  // namespace plat::files
