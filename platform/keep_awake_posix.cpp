#include "platform/keep_awake.h"

#include "platform/program_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace plat {

namespace {

// logind answers within milliseconds; a bus that does not answer must not hold the
// start of a run for long.
constexpr std::uint64_t kCallTimeoutUs = 2 * 1000 * 1000;

// Said once per process: the operator learns it at the first run, not at every Start.
// A machine without logind (a container, a system without systemd) is no fault: the run
// works as ever, and only the machine's own power settings can keep it awake then.
void SayCannotHold(const std::string& why)
{
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        SayOnStderr("VavizodudOd: the system could not be asked to keep this machine awake during runs (logind, "
                    "which takes such requests, did not answer: "
                    + why
                    + "). Runs work as usual; only if the machine's power settings let it sleep during a race do "
                      "passings stop reaching the display until it wakes, so set it not to sleep on race days.");
}

std::string ErrorText(const sd_bus_error& error, int result)
{
    if (error.message != nullptr)
        return error.message;
    if (error.name != nullptr)
        return error.name;
    return std::strerror(-result);
}

// The inhibitor's descriptor, or -1 with `why` set.
int TakeInhibitor(std::string& why)
{
    sd_bus* bus = nullptr;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    // SD_BUS_ERROR_NULL, all zero, without the macro's C compound literal (which clang
    // warns of in C++).
    sd_bus_error error{};
    int fd = -1;
    int result = sd_bus_open_system(&bus);
    if (result >= 0)
        result = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                                "org.freedesktop.login1.Manager", "Inhibit");
    if (result >= 0)
        result = sd_bus_message_append(call, "ssss", "sleep:idle", "VavizodudOd", "sending passings to the lap display",
                                       "block");
    if (result >= 0)
        result = sd_bus_call(bus, call, kCallTimeoutUs, &error, &reply);
    int lock = -1;
    if (result >= 0)
        result = sd_bus_message_read(reply, "h", &lock);
    // The reply owns the descriptor it carries; the lock must outlive it, and must not
    // reach programs this one starts.
    if (result >= 0 && (fd = ::fcntl(lock, F_DUPFD_CLOEXEC, 3)) < 0)
        result = -errno;
    if (result < 0)
        why = ErrorText(error, result);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return fd;
}

}  // namespace

CKeepAwake::~CKeepAwake()
{
    Release();
}

bool CKeepAwake::Hold()
{
    if (m_bHeld)
        return true;
    std::string why;
    m_fd = TakeInhibitor(why);
    m_bHeld = m_fd >= 0;
    if (!m_bHeld)
        SayCannotHold(why);
    return m_bHeld;
}

void CKeepAwake::Release()
{
    if (!m_bHeld)
        return;
    // logind drops the lock when its last descriptor closes.
    ::close(m_fd);
    m_fd = -1;
    m_bHeld = false;
}

}  // namespace plat
