// The settings file on POSIX: an advisory lock (flock) stands in for the exclusive share
// mode, errno values are mapped to the load messages' causes, and a save replaces the
// file whole or rewrites it in place as reg_file_os.h describes.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "settings/reg_file.h"
#include "settings/reg_file_os.h"

namespace {

using reg_file_os::kMagic;
using reg_file_os::kMagicLength;

// A Save of another instance renames a new file over the old one; a loader that
// locked the old one tries again on the new one, but not for ever.
constexpr int kOpenAttempts = 8;

// Zeros written at once over the end of an old file that is longer than the new one.
constexpr std::size_t kZeroChunk = 64 * 1024;

// The random part that mkostemp puts at the end of a temporary file's name.
constexpr std::size_t kTempSuffixLength = 6;

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

int OpenNoIntr(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int LockNoIntr(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens (creating it when missing) and locks the settings file, the way an exclusive
// share mode keeps every other opener out: 0 and the descriptor, or the errno.
// The lock belongs to the inode, and Save may replace the file by renaming a new one
// over it, so after locking, the name must still lead to the inode that was locked.
int OpenLocked(const std::string& path, int& fdOut) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // O_NONBLOCK: something that is not a regular file in the file's place must not
        // hang the start-up; it is refused below.
        const int fd = OpenNoIntr(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) return errno;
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
        if (LockNoIntr(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        struct stat named {};
        if (::stat(path.c_str(), &named) == 0 && SameFile(named, held)) {
            fdOut = fd;
            return 0;
        }
        ::close(fd);
    }
    return EWOULDBLOCK;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAllAt(int fd, const char* bytes, std::size_t length, off_t offset) {
    while (length > 0) {
        const ssize_t written = ::pwrite(fd, bytes, length, offset);
        if (written < 0) {
            if (errno == EINTR) continue;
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

bool ReadAllAt(int fd, std::string& bytes) {
    bytes.clear();
    std::string chunk(64 * 1024, '\0');
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
        offset += got;
    }
}

// Makes a rename in the file's folder survive a power cut.
void SyncFolder(const std::string& path) {
    const int fd = OpenNoIntr(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// ---- extended attributes (access control lists, security labels, user attributes)

// A file system without extended attributes gives every file none.
bool AttributeNames(int fd, std::vector<std::string>& names) {
    names.clear();
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) return errno == ENOTSUP;
        if (size == 0) return true;
        std::string list(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got < 0) {
            if (errno == ERANGE) continue;  // one was added meanwhile
            return false;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const std::size_t length = std::strlen(list.data() + at);
            if (length > 0) names.emplace_back(list.data() + at, length);
            at += length + 1;
        }
        return true;
    }
    return false;
}

bool AttributeValue(int fd, const std::string& name, std::string& value) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value.assign(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

// Gives `to` exactly the extended attributes of `from`, those it got from its folder
// (a default ACL) removed.
bool CopyExtendedAttributes(int from, int to) {
    std::vector<std::string> wanted;
    std::vector<std::string> present;
    if (!AttributeNames(from, wanted) || !AttributeNames(to, present)) return false;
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

// Gives a new file everything of the held one that decides who may use it. Only a
// privileged process may give a file to another owner, and only a member of a group
// may give a file to it, so for anyone else this fails and the save goes in place.
bool MakeLike(int fd, int heldFd, const struct stat& like) {
    if (::fchown(fd, like.st_uid, like.st_gid) != 0 || !CopyExtendedAttributes(heldFd, fd) ||
        ::fchmod(fd, like.st_mode & 07777) != 0)
        return false;
    struct stat made {};
    if (::fstat(fd, &made) != 0) return false;
    // fchmod quietly drops the set-group-ID bit for a group the caller is not in.
    if (made.st_uid != like.st_uid || made.st_gid != like.st_gid || (made.st_mode & 07777) != (like.st_mode & 07777)) {
        errno = EPERM;
        return false;
    }
    return true;
}

// ---- temporary files and their leftovers

// A new file "<path>.XXXXXX", locked from its first moment until it is renamed or
// removed, so that nobody takes it for the leftover of a killed save. Removed when it
// goes out of scope unless released.
class TempFile {
public:
    TempFile() = default;
    ~TempFile() { Remove(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool Create(const std::string& path) {
        m_name = path + ".XXXXXX";
        m_fd = ::mkostemp(m_name.data(), O_CLOEXEC);
        if (m_fd < 0) return false;
        if (LockNoIntr(m_fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            Remove();
            errno = error;
            return false;
        }
        return true;
    }
    int Fd() const { return m_fd; }
    const std::string& Name() const { return m_name; }
    /// After the rename: the descriptor, still locked, of what is now the file itself.
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Remove() {
        if (m_fd < 0) return;
        ::unlink(m_name.c_str());
        ::close(m_fd);
        m_fd = -1;
    }

private:
    std::string m_name;
    int m_fd = -1;
};

enum class Leftover { None, Save, Backup };

bool IsTempSuffix(const std::string& name, std::size_t from) {
    if (name.size() != from + kTempSuffixLength) return false;
    for (std::size_t i = from; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// "<base>.XXXXXX" is a save's new file, "<base>.bak.XXXXXX" a backup's.
Leftover KindOf(const std::string& name, const std::string& base) {
    if (name.compare(0, base.size() + 1, base + ".") != 0) return Leftover::None;
    if (IsTempSuffix(name, base.size() + 1)) return Leftover::Save;
    const std::string backup = base + ".bak.";
    if (name.compare(0, backup.size(), backup) == 0 && IsTempSuffix(name, backup.size())) return Leftover::Backup;
    return Leftover::None;
}

// A save's new file holds nothing, or the start of a settings file, at every moment.
bool StartsLikeSettings(int fd) {
    char head[kMagicLength];
    ssize_t got;
    do {
        got = ::pread(fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    return got >= 0 && std::memcmp(head, kMagic, static_cast<std::size_t>(got)) == 0;
}

// Only called while the settings file is held: a save makes its temporary files only
// while it holds the file, so whoever made this one is gone, unless it still holds the
// temporary file's own lock.
void RemoveIfLeftover(int folderFd, const std::string& name, Leftover kind, const struct stat& held) {
    struct stat named {};
    if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
    if (SameFile(named, held)) {
        // A second name of the held file, made for a backup by a save that was killed
        // before it renamed it. Any other second name is somebody's hard link.
        if (kind == Leftover::Backup) ::unlinkat(folderFd, name.c_str(), 0);
        return;
    }
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Another user's, killed before it was given the file's mode: an empty one holds
        // nothing to lose; anything else cannot be looked into and stays.
        if (errno == EACCES && named.st_size == 0) ::unlinkat(folderFd, name.c_str(), 0);
        return;
    }
    struct stat opened {};
    struct stat again {};
    const bool leftover = ::fstat(fd, &opened) == 0 && SameFile(opened, named) &&
                          LockNoIntr(fd, LOCK_EX | LOCK_NB) == 0 &&
                          (kind == Leftover::Backup || StartsLikeSettings(fd)) &&
                          ::fstatat(folderFd, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(again, opened);
    if (leftover) ::unlinkat(folderFd, name.c_str(), 0);
    ::close(fd);
}

// ---- the backup after a partial read

// A second name of the file: every byte kept, even those that could not be read. Only
// right where the file itself is replaced whole, never where it is rewritten in place.
bool KeepBackupByLink(const std::string& path) {
    const std::string backup = path + ".bak";
    std::string linkName = backup + ".XXXXXX";
    const int placeholder = ::mkostemp(linkName.data(), O_CLOEXEC);
    if (placeholder < 0) return false;
    ::close(placeholder);
    ::unlink(linkName.c_str());
    if (::link(path.c_str(), linkName.c_str()) != 0) return false;
    const bool ok = ::rename(linkName.c_str(), backup.c_str()) == 0;
    // Still there when the backup already was another name of the file.
    ::unlink(linkName.c_str());
    if (ok) SyncFolder(backup);
    return ok;
}

bool KeepBackupByCopy(int heldFd, const struct stat& old, const std::string& path) {
    std::string bytes;
    if (!ReadAllAt(heldFd, bytes)) return false;
    const std::string backup = path + ".bak";
    TempFile temp;
    if (!temp.Create(backup)) return false;
    // Best made like the file, but a backup that only its maker may read is still one.
    [[maybe_unused]] const int owned = ::fchown(temp.Fd(), old.st_uid, old.st_gid);
    [[maybe_unused]] const bool attributes = CopyExtendedAttributes(heldFd, temp.Fd());
    if (::fchmod(temp.Fd(), old.st_mode & 07777) != 0 || !WriteAllAt(temp.Fd(), bytes.data(), bytes.size(), 0) ||
        ::fsync(temp.Fd()) != 0 || ::rename(temp.Name().c_str(), backup.c_str()) != 0)
        return false;
    ::close(temp.Release());
    SyncFolder(backup);
    return true;
}

// ---- the two ways of saving

enum class Outcome { Done, Failed, NotHere };

// Writes the bytes to a new file made like the held one and renames it over `path`.
Outcome ReplaceWhole(int heldFd, const struct stat& old, const std::string& path, const std::string& bytes,
                     bool keepBackup, bool& backupKept, int& replacementFd) {
    // Another name of the file would go on showing the old bytes.
    if (old.st_nlink != 1) return Outcome::NotHere;
    TempFile temp;
    if (!temp.Create(path) || !MakeLike(temp.Fd(), heldFd, old)) return Outcome::NotHere;
    if (!WriteAllAt(temp.Fd(), bytes.data(), bytes.size(), 0) || ::fsync(temp.Fd()) != 0)
        // A disk too full for a second copy may still take the bytes in the old one's
        // place; a failing disk is not asked twice.
        return errno == EIO ? Outcome::Failed : Outcome::NotHere;
    bool linked = false;
    if (keepBackup) {
        linked = KeepBackupByLink(path);
        if (!linked && !KeepBackupByCopy(heldFd, old, path)) return Outcome::Failed;
        backupKept = true;
    }
    // A file mounted over the name, or a sticky folder, refuses the rename; in place is
    // still open then, unless the backup is a second name of the file.
    if (::rename(temp.Name().c_str(), path.c_str()) != 0) return linked ? Outcome::Failed : Outcome::NotHere;
    SyncFolder(path);
    replacementFd = temp.Release();
    return Outcome::Done;
}

// Space for the new bytes, so that writing them cannot run out of disk half-way.
bool Reserve(int fd, off_t oldSize, off_t size) {
    const int error = ::posix_fallocate(fd, 0, size);
    if (error == 0) return true;
    // A file system that cannot reserve at all: the write finds out for itself.
    if (error == EINVAL || error == EOPNOTSUPP || error == ENOSYS) return true;
    // The C library's fallback for such file systems may have grown the file with zeros
    // before it ran out; the reader would skip them, but the old length is put back.
    struct stat now {};
    if (::fstat(fd, &now) == 0 && now.st_size != oldSize) {
        [[maybe_unused]] const int cut = ::ftruncate(fd, oldSize);
    }
    errno = error;
    return false;
}

bool RewriteInPlace(int fd, const struct stat& old, const std::string& bytes) {
    const off_t oldSize = old.st_size;
    const auto newSize = static_cast<off_t>(bytes.size());
    if (!Reserve(fd, oldSize, newSize)) return false;
    // The new bytes and zeros over the rest of the old ones go out in one write, before
    // the file is cut to its new length: a save killed in between leaves the new records
    // followed by zeros, which the reader skips, never the tail of an old record. (Only
    // a damaged file is so much longer that its zeros need further writes.)
    std::size_t zeros = oldSize > newSize ? static_cast<std::size_t>(oldSize - newSize) : 0;
    std::string image = bytes;
    image.append(std::min(zeros, kZeroChunk), '\0');
    zeros -= image.size() - bytes.size();
    if (!WriteAllAt(fd, image.data(), image.size(), 0)) return false;
    auto offset = static_cast<off_t>(image.size());
    const std::string chunk(std::min(zeros, kZeroChunk), '\0');
    while (zeros > 0) {
        const std::size_t length = std::min(zeros, chunk.size());
        if (!WriteAllAt(fd, chunk.data(), length, offset)) return false;
        offset += static_cast<off_t>(length);
        zeros -= length;
    }
    return ::ftruncate(fd, newSize) == 0 && ::fsync(fd) == 0;
}

}  // namespace

FileCause FileCauseFromErrno(int error) {
    switch (error) {
    case 0:
        return FileCause::none;
    // Load creates a missing file, so a missing name means a missing folder.
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return FileCause::badPath;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return FileCause::accessDenied;
    case EMFILE:
    case ENFILE:
        return FileCause::tooManyOpenFiles;
    case EBADF:
        return FileCause::invalidFile;
    case ESPIPE:
        return FileCause::badSeek;
    case EIO:
    case ENXIO:
    case ENODEV:
        return FileCause::hardIO;
    // EWOULDBLOCK: another instance holds the lock; ETXTBSY and EBUSY: something else
    // uses the file or its device.
    case EWOULDBLOCK:
    case ETXTBSY:
    case EBUSY:
        return FileCause::sharingViolation;
    case ENOLCK:
        return FileCause::lockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return FileCause::diskFull;
    default:
        return FileCause::generic;
    }
}

const char* LoadErrorMessageForErrno(int error) { return FileCauseMessage(FileCauseFromErrno(error)); }

std::string ExecutablePath() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    // An executable replaced while it runs (an update) reads as "<path> (deleted)";
    // its settings are still those beside the path.
    static const std::string kDeleted = " (deleted)";
    if (buffer.size() > kDeleted.size() && buffer.compare(buffer.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0 &&
        ::access(buffer.c_str(), F_OK) != 0)
        buffer.resize(buffer.size() - kDeleted.size());
    return buffer;
}

namespace reg_file_os {

const char kPathSeparators[] = "/";

FileCause LastErrorCause() { return FileCauseFromErrno(errno); }

std::string ResolvedPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

FileCause HeldFile::Open(const std::string& path) {
    Close();
    int fd = -1;
    if (const int error = OpenLocked(path, fd); error != 0) return FileCauseFromErrno(error);
    m_handle = fd;
    return FileCause::none;
}

long HeldFile::Read(char* buffer, std::size_t size, FileCause& cause) {
    for (;;) {
        const ssize_t got = ::read(Fd(m_handle), buffer, size);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        cause = FileCauseFromErrno(errno);
        return -1;
    }
}

void HeldFile::RemoveLeftovers(const std::string& path) {
    struct stat held {};
    if (m_handle < 0 || ::fstat(Fd(m_handle), &held) != 0) return;
    DIR* folder = ::opendir(FolderOf(path).c_str());
    if (folder == nullptr) return;
    const std::string base = NameOf(path);
    std::vector<std::pair<std::string, Leftover>> found;
    while (const dirent* entry = ::readdir(folder)) {
        std::string name = entry->d_name;
        if (const Leftover kind = KindOf(name, base); kind != Leftover::None) found.emplace_back(std::move(name), kind);
    }
    for (const auto& [name, kind] : found) RemoveIfLeftover(::dirfd(folder), name, kind, held);
    ::closedir(folder);
}

bool HeldFile::Rewrite(const std::string& path, const std::string& bytes, bool keepBackup) {
    const int fd = Fd(m_handle);
    struct stat old {};
    if (fd < 0 || ::fstat(fd, &old) != 0) return false;
    bool backupKept = false;
    int replacement = -1;
    switch (ReplaceWhole(fd, old, path, bytes, keepBackup, backupKept, replacement)) {
    case Outcome::Done:
        m_replacement = replacement;
        return true;
    case Outcome::Failed:
        return false;
    case Outcome::NotHere:
        break;
    }
    // The backup must be a copy here: a second name of the file would change with it.
    if (keepBackup && !backupKept && !KeepBackupByCopy(fd, old, path)) return false;
    return RewriteInPlace(fd, old, bytes);
}

void HeldFile::Close() {
    if (m_replacement >= 0) ::close(Fd(m_replacement));
    if (m_handle >= 0) ::close(Fd(m_handle));
    m_replacement = -1;
    m_handle = -1;
}

}  // namespace reg_file_os
