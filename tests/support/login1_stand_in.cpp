#include "login1_stand_in.h"

#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace test_support {

namespace {

constexpr char kAddressVariable[] = "DBUS_SYSTEM_BUS_ADDRESS";

// Anyone of this user may talk to anyone and own any name: the bus is the test's own.
std::string DaemonConfig(const std::string& socket)
{
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <listen>unix:path="
           + socket
           + "</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <policy context=\"default\">\n"
             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
             "    <allow eavesdrop=\"true\"/>\n"
             "    <allow own=\"*\"/>\n"
             "  </policy>\n"
             "</busconfig>\n";
}

pid_t StartDaemon(const std::string& config, const std::string& log)
{
    const std::string option = "--config-file=" + config;
    char* const argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(option.c_str()),
                          const_cast<char*>("--nofork"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

Login1StandIn::Login1StandIn(bool serve)
{
    char folder[] = "/tmp/vavi-bus-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        m_why = "no folder for the bus";
        return;
    }
    m_folder = folder;
    const std::string socket = m_folder + "/bus";
    const std::string config = m_folder + "/bus.conf";
    std::ofstream(config) << DaemonConfig(socket);

    m_daemon = StartDaemon(config, m_folder + "/dbus-daemon.log");
    if (m_daemon < 0) {
        m_why = "dbus-daemon cannot be started (apt-get install dbus-daemon)";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::access(socket.c_str(), F_OK) != 0) {
        int status = 0;
        if (::waitpid(m_daemon, &status, WNOHANG) == m_daemon) {
            m_daemon = -1;
            m_why = "dbus-daemon ended at once (is it installed? apt-get install dbus-daemon)";
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            m_why = "dbus-daemon made no socket within 10 s";
            return;
        }
        ::usleep(5000);
    }
    m_address = "unix:path=" + socket;
    if (const char* previous = std::getenv(kAddressVariable)) {
        m_bHadAddress = true;
        m_previousAddress = previous;
    }
    ::setenv(kAddressVariable, m_address.c_str(), 1);

    if (serve) {
        static const sd_bus_vtable kManager[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &Login1StandIn::OnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        int result = sd_bus_new(&m_bus);
        if (result >= 0)
            result = sd_bus_set_address(m_bus, m_address.c_str());
        if (result >= 0)
            result = sd_bus_set_bus_client(m_bus, 1);
        if (result >= 0)
            result = sd_bus_start(m_bus);
        if (result >= 0)
            result = sd_bus_add_object_vtable(m_bus, &m_slot, "/org/freedesktop/login1",
                                              "org.freedesktop.login1.Manager", kManager, this);
        if (result >= 0)
            result = sd_bus_request_name(m_bus, "org.freedesktop.login1", 0);
        if (result < 0) {
            m_why = std::string("the stand-in could not serve on its bus: ") + std::strerror(-result);
            return;
        }
        m_service = std::thread(&Login1StandIn::Serve, this);
    }
    m_bReady = true;
}

Login1StandIn::~Login1StandIn()
{
    m_bStop.store(true);
    if (m_service.joinable())
        m_service.join();
    sd_bus_slot_unref(m_slot);
    sd_bus_flush_close_unref(m_bus);
    if (m_daemon > 0) {
        ::kill(m_daemon, SIGTERM);
        int status = 0;
        ::waitpid(m_daemon, &status, 0);
    }
    if (!m_address.empty()) {
        if (m_bHadAddress)
            ::setenv(kAddressVariable, m_previousAddress.c_str(), 1);
        else
            ::unsetenv(kAddressVariable);
    }
    for (const int fd : m_readEnds) {
        if (fd >= 0)
            ::close(fd);
    }
    std::error_code ignored;
    if (!m_folder.empty())
        std::filesystem::remove_all(m_folder, ignored);
}

void Login1StandIn::Serve()
{
    while (!m_bStop.load()) {
        int result;
        while ((result = sd_bus_process(m_bus, nullptr)) > 0) {}
        if (result < 0)
            return;
        sd_bus_wait(m_bus, 50 * 1000);
    }
}

int Login1StandIn::OnInhibit(sd_bus_message* call, void* self, sd_bus_error* /*error*/)
{
    auto& standIn = *static_cast<Login1StandIn*>(self);
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    int result = sd_bus_message_read(call, "ssss", &what, &who, &why, &mode);
    if (result < 0)
        return result;
    // As logind does: the caller gets the write end, the lock lasts until it is closed.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -errno;
    {
        std::lock_guard<std::mutex> guard(standIn.m_lock);
        standIn.m_taken.push_back({what, who, why, mode});
        standIn.m_readEnds.push_back(ends[0]);
    }
    result = sd_bus_reply_method_return(call, "h", ends[1]);
    ::close(ends[1]);
    return result;
}

std::vector<Login1StandIn::Lock> Login1StandIn::Taken()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_taken;
}

int Login1StandIn::Held()
{
    std::lock_guard<std::mutex> guard(m_lock);
    int held = 0;
    for (int& fd : m_readEnds) {
        if (fd < 0)
            continue;
        struct pollfd end = {fd, POLLIN, 0};
        if (::poll(&end, 1, 0) == 1 && (end.revents & POLLHUP) != 0) {
            ::close(fd);
            fd = -1;
        } else {
            ++held;
        }
    }
    return held;
}

}  // namespace test_support

namespace test_support {

bool Login1StandIn::HeldComesTo(int count, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Held() != count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ::usleep(2000);
    }
    return true;
}

}  // namespace test_support
