#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CChildProcess::~CChildProcess()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0)
        close(m_out);
}

bool CChildProcess::Start(const std::vector<std::string>& argv)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    m_pid = fork();
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    m_out = fds[0];
    return true;
}

bool CChildProcess::ReadLine(std::string& line, int timeoutMs)
{
    const long long deadline = NowMs() + timeoutMs;
    for (;;) {
        const std::size_t newline = m_buffer.find('\n');
        if (newline != std::string::npos) {
            line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            m_lines.push_back(line);
            return true;
        }
        const long long left = deadline - NowMs();
        if (left <= 0 || m_out < 0)
            return false;
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char chunk[512];
        const ssize_t n = read(m_out, chunk, sizeof chunk);
        if (n <= 0) {
            close(m_out);
            m_out = -1;
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

bool CChildProcess::WaitForLine(const std::string& text, int timeoutMs, std::string* found)
{
    const long long deadline = NowMs() + timeoutMs;
    std::string line;
    while (ReadLine(line, static_cast<int>(std::max(0LL, deadline - NowMs())))) {
        if (line.find(text) != std::string::npos) {
            if (found)
                *found = line;
            return true;
        }
    }
    return false;
}

void CChildProcess::Signal(int signal)
{
    if (m_pid > 0)
        kill(m_pid, signal);
}

int CChildProcess::Wait(int timeoutMs)
{
    const long long deadline = NowMs() + timeoutMs;
    while (m_pid > 0) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            // Keep what it printed last.
            std::string line;
            while (ReadLine(line, 1000)) {}
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (NowMs() >= deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

CTempDir::CTempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vavi-tools-XXXXXX";
    if (mkdtemp(pattern.data()))
        m_path = pattern;
}

CTempDir::~CTempDir()
{
    if (m_path.empty())
        return;
    // Only flat folders of links and files are made here.
    if (DIR* dir = opendir(m_path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = m_path + "/" + name;
            if (unlink(path.c_str()) != 0 && errno == EISDIR)
                rmdir(path.c_str());
        }
        closedir(dir);
    }
    rmdir(m_path.c_str());
}
