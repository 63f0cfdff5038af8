// The settings file on POSIX: an advisory lock (flock) stands in for the exclusive share
// mode, errno values are mapped to the load messages' causes, and the calls a save is
// made of (reg_file_save_os.h) are carried out with the file's owner, group, mode and
// extended attributes, rename and fsync.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "settings/reg_file.h"
#include "settings/reg_file_os.h"
#include "settings/reg_file_save_os.h"

namespace {

// A Save of another instance renames a new file over the old one; a loader that
// locked the old one tries again on the new one, but not for ever.
constexpr int kOpenAttempts = 8;

int Fd(std::intptr_t handle)
{
    return static_cast<int>(handle);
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

// Opens (creating it when missing) and locks the settings file, the way an exclusive
// share mode keeps every other opener out: 0 and the descriptor, or the errno.
// `forReading`: opened for reading only, never created, and locked the way a share
// mode that lets readers in keeps writers out.
// The lock belongs to the inode, and Save may replace the file by renaming a new one
// over it, so after locking, the name must still lead to the inode that was locked.
int OpenLocked(const std::string& path, bool forReading, int& fdOut)
{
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

reg_file_os::sys::Facts FactsOf(const struct stat& info)
{
    reg_file_os::sys::Facts facts;
    facts.volume = static_cast<std::uint64_t>(info.st_dev);
    facts.index = static_cast<std::uint64_t>(info.st_ino);
    facts.size = static_cast<std::uint64_t>(info.st_size);
    facts.links = static_cast<std::uint64_t>(info.st_nlink);
    return facts;
}

// ---- extended attributes (access control lists, security labels, user attributes)

// A file system without extended attributes gives every file none.
bool AttributeNames(int fd, std::vector<std::string>& names)
{
    names.clear();
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        if (size == 0)
            return true;
        std::string list(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got < 0) {
            if (errno == ERANGE)
                continue;  // one was added meanwhile
            return false;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const std::size_t length = std::strlen(list.data() + at);
            if (length > 0)
                names.emplace_back(list.data() + at, length);
            at += length + 1;
        }
        return true;
    }
    return false;
}

bool AttributeValue(int fd, const std::string& name, std::string& value)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        value.assign(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false;
}

// Gives `to` exactly the extended attributes of `from`, those it got from its folder
// (a default ACL) removed.
bool CopyExtendedAttributes(int from, int to)
{
    std::vector<std::string> wanted;
    std::vector<std::string> present;
    if (!AttributeNames(from, wanted) || !AttributeNames(to, present))
        return false;
    for (const std::string& name : present)
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() && ::fremovexattr(to, name.c_str()) != 0)
            return false;
    for (const std::string& name : wanted) {
        std::string value;
        if (!AttributeValue(from, name, value) || ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    }
    return true;
}

}  // namespace

FileCause FileCauseFromErrno(int error)
{
    switch (error) {
    case 0: return FileCause::none;
    // Load creates a missing file, so a missing name means a missing folder.
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return FileCause::badPath;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return FileCause::accessDenied;
    case EMFILE:
    case ENFILE: return FileCause::tooManyOpenFiles;
    case EBADF: return FileCause::invalidFile;
    case ESPIPE: return FileCause::badSeek;
    case EIO:
    case ENXIO:
    case ENODEV: return FileCause::hardIO;
    // EWOULDBLOCK: another instance holds the lock; ETXTBSY and EBUSY: something else
    // uses the file or its device.
    case EWOULDBLOCK:
    case ETXTBSY:
    case EBUSY: return FileCause::sharingViolation;
    case ENOLCK: return FileCause::lockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FileCause::diskFull;
    default: return FileCause::generic;
    }
}

const char* LoadErrorMessageForErrno(int error)
{
    return FileCauseMessage(FileCauseFromErrno(error));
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

bool ProgramHasArguments()
{
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string name;
    if (!std::getline(cmdline, name, '\0'))
        return false;
    return cmdline.peek() != std::ifstream::traits_type::eof();
}

namespace {

// The GNU and the XSI strerror_r differ in their result; both are thread-safe.
[[maybe_unused]] const char* PickText(int result, const char* buffer)
{
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* PickText(const char* result, const char*)
{
    return result;
}

}  // namespace

namespace reg_file_os {

const char kPathSeparators[] = "/";
const unsigned kHeldElsewhereWaitMs = 0;

FileCause LastErrorCause()
{
    return FileCauseFromErrno(errno);
}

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

std::string ResolvedPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

FileCause HeldFile::Open(const std::string& path)
{
    Close();
    int fd = -1;
    if (const int error = OpenLocked(path, false, fd); error != 0) {
        m_nError = static_cast<unsigned long>(error);
        return FileCauseFromErrno(error);
    }
    m_handle = fd;
    return FileCause::none;
}

FileCause HeldFile::OpenForReading(const std::string& path)
{
    Close();
    int fd = -1;
    if (const int error = OpenLocked(path, true, fd); error != 0) {
        m_nError = static_cast<unsigned long>(error);
        // Nothing is created here, so a missing name is a missing file.
        return error == ENOENT ? FileCause::fileNotFound : FileCauseFromErrno(error);
    }
    m_handle = fd;
    return FileCause::none;
}

long HeldFile::Read(char* buffer, std::size_t size, FileCause& cause)
{
    for (;;) {
        const ssize_t got = ::read(Fd(m_handle), buffer, size);
        if (got >= 0)
            return static_cast<long>(got);
        if (errno == EINTR)
            continue;
        m_nError = static_cast<unsigned long>(errno);
        cause = FileCauseFromErrno(errno);
        return -1;
    }
}

// ---- the calls a save is made of

namespace sys {

// The backup after a partial read is another name of the file where the file is
// replaced whole: it keeps every byte, even those that could not be read.
const bool kBackupByLink = true;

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

bool LastErrorIsDiskFault()
{
    return errno == EIO;
}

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

// Whether the new file can be like the held one is found out by making it so.
bool CanBeMadeLike(Handle, const Name&)
{
    return true;
}

// Owner, group, mode and extended attributes (access control lists included). Only a
// privileged process may give a file to another owner, and only a member of a group
// may give a file to it, so for anyone else this fails.
bool MakeAccessLike(Handle file, Handle held)
{
    const int fd = Fd(file);
    struct stat like {};
    if (::fstat(Fd(held), &like) != 0 || ::fchown(fd, like.st_uid, like.st_gid) != 0
        || !CopyExtendedAttributes(Fd(held), fd) || ::fchmod(fd, like.st_mode & 07777) != 0)
        return false;
    struct stat made {};
    if (::fstat(fd, &made) != 0)
        return false;
    // fchmod quietly drops the set-group-ID bit for a group the caller is not in.
    if (made.st_uid != like.st_uid || made.st_gid != like.st_gid || (made.st_mode & 07777) != (like.st_mode & 07777)) {
        errno = EPERM;
        return false;
    }
    return true;
}

// Owner, group, mode and extended attributes are all there is.
bool MakeAttributesLike(Handle, Handle)
{
    return true;
}

bool MakeBackupAccessLike(Handle file, Handle held)
{
    struct stat like {};
    if (::fstat(Fd(held), &like) != 0)
        return false;
    [[maybe_unused]] const int owned = ::fchown(Fd(file), like.st_uid, like.st_gid);
    [[maybe_unused]] const bool attributes = CopyExtendedAttributes(Fd(held), Fd(file));
    return ::fchmod(Fd(file), like.st_mode & 07777) == 0;
}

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

}  // namespace sys

}  // namespace reg_file_os
