#include "bench/bridge_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

// ---- the harness's side -------------------------------------------------------------

CBridgeProcess::CBridgeProcess(const std::vector<std::string>& command, const std::vector<std::string>& environment)
{
    // This process's environment with `environment` in place of the same names.
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string variable = *e;
        const std::string name = variable.substr(0, variable.find('=') + 1);
        bool replaced = false;
        for (const std::string& given : environment)
            replaced = replaced || given.compare(0, name.size(), name) == 0;
        if (!replaced)
            variables.push_back(variable);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int toChild[2];
    int fromChild[2];
    if (command.empty() || ::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const int rc = ::posix_spawn(&m_pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_toChild = toChild[1];
    m_fromChild = fromChild[0];
    if (rc != 0)
        throw std::runtime_error("cannot start the bridge process " + args[0]);
}

CBridgeProcess::~CBridgeProcess()
{
    try {
        Ask("quit", 15000);
    } catch (const std::exception&) {
        ::kill(m_pid, SIGKILL);
    }
    ::close(m_toChild);
    ::close(m_fromChild);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
}

std::string CBridgeProcess::Ask(const std::string& command, int timeoutMs)
{
    const std::string line = command + "\n";
    if (::write(m_toChild, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("bridge process gone");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            const std::string answer = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            if (answer.rfind("ok", 0) != 0)
                throw std::runtime_error("bridge process: '" + command + "' -> " + answer);
            return answer.size() > 3 ? answer.substr(3) : std::string();
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            throw std::runtime_error("bridge process did not answer '" + command + "'");
        struct pollfd p = {m_fromChild, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
        if (ready <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(m_fromChild, buffer, sizeof buffer);
        if (n <= 0)
            throw std::runtime_error("bridge process ended");
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}
