#include "cable_pair.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

namespace {

constexpr char kNearLink[] = "vavi-near";
constexpr char kFarLink[] = "vavi-far";

/// Runs `ip` with `args`, its output going nowhere; true when it succeeded.
bool Ip(std::initializer_list<std::string> args)
{
    std::vector<std::string> words{"ip"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::execvp("ip", argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Path(const std::string& name)
{
    return "/run/netns/" + name;
}

/// Moves the calling thread into the namespace `name`; false when it cannot.
bool Enter(const std::string& name)
{
    const int ns = ::open(Path(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0)
        return false;
    const bool entered = ::setns(ns, CLONE_NEWNET) == 0;
    ::close(ns);
    return entered;
}

}  // namespace

CablePair::CablePair()
{
    if (::geteuid() != 0) {
        m_why = "laying a network cable between namespaces of the test's own needs root";
        return;
    }
    static std::atomic<int> made{0};
    const std::string stem = "vavi-cable-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
    if (!Ip({"netns", "add", stem + "-near"})) {
        m_why = "ip netns add failed: no network namespaces here (or no ip)";
        return;
    }
    m_near = stem + "-near";
    if (!Ip({"netns", "add", stem + "-far"})) {
        m_why = "ip netns add failed for the second namespace";
        return;
    }
    m_far = stem + "-far";
    const bool laid =
        Ip({"-n", m_near, "link", "add", kNearLink, "type", "veth", "peer", "name", kFarLink, "netns", m_far})
        && Ip({"-n", m_near, "addr", "add", std::string(kNearAddress) + "/24", "dev", kNearLink})
        && Ip({"-n", m_near, "link", "set", kNearLink, "up"})
        && Ip({"-n", m_far, "addr", "add", std::string(kFarAddress) + "/24", "dev", kFarLink})
        && Ip({"-n", m_far, "link", "set", kFarLink, "up"});
    if (!laid)
        m_why = "the veth cable between the namespaces could not be laid";
}

CablePair::~CablePair()
{
    if (!m_near.empty())
        Ip({"netns", "del", m_near});
    if (!m_far.empty())
        Ip({"netns", "del", m_far});
}

CablePair::Near::Near(const CablePair& cable)
{
    m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_home >= 0 && !Enter(cable.m_near)) {
        ::close(m_home);
        m_home = -1;
    }
}

CablePair::Near::~Near()
{
    if (m_home < 0)
        return;
    ::setns(m_home, CLONE_NEWNET);
    ::close(m_home);
}

int CablePair::ListenFar(int& port) const
{
    int listener = -1;
    // On a thread of its own, so that the caller's thread stays where it is; the
    // socket keeps the namespace it was made in.
    std::thread far([&] {
        if (!Enter(m_far))
            return;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, kFarAddress, &address.sin_addr);
        socklen_t length = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
            listener = fd;
        } else if (fd >= 0) {
            ::close(fd);
        }
    });
    far.join();
    return listener;
}

int CablePair::Accept(int listener, int timeoutMs)
{
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

bool CablePair::PullCable()
{
    return Ip({"-n", m_far, "link", "set", kFarLink, "down"});
}

}  // namespace test_support
