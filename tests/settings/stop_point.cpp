#include "stop_point.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Set only in the child that is to be stopped.
const char* g_stopCall = nullptr;
int g_stopFd = -1;

void StopHereIf(const char* call)
{
    if (g_stopCall == nullptr || std::strcmp(call, g_stopCall) != 0)
        return;
    const char mark = 's';
    [[maybe_unused]] const ssize_t told = ::write(g_stopFd, &mark, 1);
    for (;;)
        ::pause();
}

}  // namespace

namespace settings_test {

std::string KillInside(const char* call, const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        g_stopFd = fds[1];
        g_stopCall = call;
        const std::string failure = body();
        g_stopCall = nullptr;
        const std::string text = failure.empty() ? std::string("never reached ") + call : failure;
        [[maybe_unused]] const ssize_t told = ::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    pollfd wait{fds[0], POLLIN, 0};
    if (::poll(&wait, 1, 30000) == 1) {
        char buffer[512];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            said.assign(buffer, static_cast<std::size_t>(n));
    } else {
        said = "child neither stopped nor finished";
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    return said == "s" ? "" : said;
}

}  // namespace settings_test

// Take the place of the C library's functions for this program, the settings library
// linked into it included.
extern "C" int fsync(int fd)
{
    StopHereIf("fsync");
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int ftruncate(int fd, off_t length)
{
    StopHereIf("ftruncate");
    return static_cast<int>(::syscall(SYS_ftruncate, fd, length));
}
