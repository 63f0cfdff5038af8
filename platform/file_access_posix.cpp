// Who may use a file on POSIX: its owner, group, mode and extended attributes (access
// control lists, security labels, user attributes), given to a new file made to replace
// a held one.

#include "platform/files.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plat::files {

namespace {

int Fd(Handle handle)
{
    return static_cast<int>(handle);
}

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

}  // namespace plat::files
