#pragma once
// A real file system that fills up: a tmpfs of a few kilobytes, mounted for one child
// process alone (a mount namespace of its own, in a user namespace of its own where the
// tests do not run as root), so that writes end with ENOSPC as on a full disk, and
// nothing of it is seen outside the child or left behind when it ends.

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "support/unprivileged_user.h"

namespace rig {

namespace detail {

inline bool WriteProcFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// A user namespace where this process keeps its own ids, and a mount namespace that it
// may mount in; "" or what failed.
inline std::string EnterOwnMountNamespace()
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
        if (!WriteProcFile("/proc/self/setgroups", "deny")
            || !WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")
            || !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return std::string("cannot map the ids in a user namespace: ") + std::strerror(errno);
    } else if (::unshare(CLONE_NEWNS) != 0) {
        // Root where user namespaces are switched off still has its own.
        return std::string("no mount namespace of its own (user namespaces off, and not root): ")
               + std::strerror(errno);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot keep the mounts private: ") + std::strerror(errno);
    return {};
}

}  // namespace detail

/// Runs `body` in a forked child with a tmpfs of `bytes` (rounded up to whole pages)
/// mounted over the existing folder `folder`, and returns what it returned. `bRan`
/// false: no such file system could be made here, and `text` says why.
inline UserRun RunOnSmallDisk(const std::string& folder, std::size_t bytes, const std::function<std::string()>& body)
{
    const std::string out = RunInChild([&] {
        std::string failed = detail::EnterOwnMountNamespace();
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (failed.empty() && ::mount("vavi-small-disk", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            failed = "cannot mount a tmpfs: " + std::string(std::strerror(errno));
        return failed.empty() ? "+" + body() : "-" + failed;
    });
    if (out.empty())
        return {false, "the child said nothing"};
    return {out[0] == '+', out.substr(1)};
}

}  // namespace rig
#endif
