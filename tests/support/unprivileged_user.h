#pragma once
// Cases about what a user may not do (open a device of mode 000, write a folder of mode
// 0500) mean nothing to root, which passes every file-mode check, and CI runs the tests
// as root. Such a case runs in a child: one that gives up root for good and becomes
// nobody (65534), or one that stays as it is where the tests already run as a user.
// A child of a process that runs Qt must not touch Qt again: it starts a program afresh.

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace rig {

/// nobody and nogroup: they own nothing of the test's, and root's groups go.
inline constexpr uid_t kUnprivilegedUid = 65534;
inline constexpr gid_t kUnprivilegedGid = 65534;

/// A case of a file or device closed to this user: the group and mode it is given, and
/// the hint the user is told.
struct ClosedToUserCase {
    const char* name;
    gid_t group;
    mode_t mode;
    std::string hint;
};

/// No group: a case whose group this machine lacks, or (to chown) the group left as it is.
inline constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

/// The group dialout's number, kNoGroup where there is none.
inline gid_t DialoutGroup()
{
    const struct group* dialout = ::getgrnam("dialout");
    return dialout != nullptr ? dialout->gr_gid : kNoGroup;
}

/// Runs `body` in a forked child and returns what it returned; the child ends with
/// _exit, so no destructor of the parent's objects runs twice.
inline std::string RunInChild(const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string result = body();
        const char* p = result.data();
        std::size_t left = result.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result += "<child did not exit cleanly>";
    return result;
}

/// In a child: gives up root for good, with all of root's groups; "" or what failed.
/// A child that is not root stays as it is.
inline std::string DropRoot()
{
    if (::geteuid() != 0)
        return {};
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedGid) != 0 || ::setuid(kUnprivilegedUid) != 0)
        return "cannot become uid " + std::to_string(kUnprivilegedUid) + ": " + std::strerror(errno);
    return {};
}

/// What a case run as a user gave back. `bRan` false: the child could not become the
/// user (a system without uid 65534, a container that may not change ids), and `text`
/// says why, for the test to skip with.
struct UserRun {
    bool bRan = false;
    std::string text;
};

/// Runs `body` in a forked child as a user without root's rights.
inline UserRun RunAsUnprivilegedUser(const std::function<std::string()>& body)
{
    const std::string out = RunInChild([&] {
        const std::string failed = DropRoot();
        return failed.empty() ? "+" + body() : "-" + failed;
    });
    if (out.empty())
        return {true, "the child said nothing"};
    return {out[0] == '+', out.substr(1)};
}

/// How a program run as a user ended and what it printed on stdout and stderr together.
/// `bRan` false: the child could not become the user, and `output` says why.
struct ProgramRun {
    bool bRan = false;
    int status = -1;  // as waitpid gives it
    std::string output;
    bool Passed() const { return bRan && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

/// Starts this very program afresh with `args` as a user without root's rights, with
/// `env` set on top of this environment, and waits for it (killed after `timeout`).
/// GoogleTest's own variables are left out, so that the run's sharding or report file
/// is not the child's; it starts in "/", the one folder sure to be open to it. With
/// `bDropRoot` false it stays the user it is (a fresh process with another environment).
inline ProgramRun RunThisProgramAsUnprivilegedUser(const std::vector<std::string>& args,
                                                   const std::vector<std::pair<std::string, std::string>>& env,
                                                   std::chrono::seconds timeout = std::chrono::seconds(120),
                                                   bool bDropRoot = true)
{
    // The program itself, opened while root: the user may not search the folders it lies in.
    const int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    int out[2];
    int dropped[2];  // closed by the exec; carries why the child could not become the user
    if (self < 0 || ::pipe(out) != 0 || ::pipe2(dropped, O_CLOEXEC) != 0)
        return {true, -1, std::string("cannot prepare the child: ") + std::strerror(errno)};
    std::vector<std::string> argStore{"self"};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStore)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = entry.rfind("GTEST_", 0) == 0;
        for (const auto& [name, value] : env)
            replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced)
            envStore.push_back(entry);
    }
    for (const auto& [name, value] : env)
        envStore.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : envStore)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        ::close(dropped[0]);
        const std::string why = bDropRoot ? DropRoot() : std::string();
        if (!why.empty()) {
            if (::write(dropped[1], why.data(), why.size()) < 0)
                ::_exit(126);
            ::_exit(127);
        }
        std::string failed;
        if (::dup2(out[1], 1) < 0 || ::dup2(out[1], 2) < 0 || ::chdir("/") != 0)
            failed = std::string("cannot set the child up: ") + std::strerror(errno);
        else {
            ::fexecve(self, argv.data(), envp.data());
            failed = std::string("cannot start the program: ") + std::strerror(errno);
        }
        if (::write(2, failed.data(), failed.size()) < 0)
            ::_exit(126);
        ::_exit(127);
    }
    ::close(self);
    ::close(out[1]);
    ::close(dropped[1]);
    ProgramRun run;
    char buffer[4096];
    ssize_t n = 0;
    std::string why;
    while ((n = ::read(dropped[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        why.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    ::close(dropped[0]);
    run.bRan = why.empty();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0) {
            ::kill(pid, SIGKILL);
            run.output += "<killed after " + std::to_string(timeout.count()) + " s>";
            break;
        }
        n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    ::waitpid(pid, &run.status, 0);
    if (!run.bRan)
        run.output = why;
    return run;
}

}  // namespace rig
#endif
