#pragma once
// A private system bus with a stand-in for logind on it: a real dbus-daemon of the
// test's own, DBUS_SYSTEM_BUS_ADDRESS of this process pointed at it, and a service
// thread that answers org.freedesktop.login1.Manager.Inhibit as logind does, with the
// write end of a pipe. A lock is held until every copy of that end is closed; the stand-in
// sees it through the read end. Linux only.

#include <systemd/sd-bus.h>
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class Login1StandIn {
public:
    /// One Inhibit call as logind received it.
    struct Lock {
        std::string what, who, why, mode;
    };

    /// The bus, with the stand-in on it unless `serve` is false (a bus where no logind
    /// answers). Why() says what failed when the bus could not be made.
    explicit Login1StandIn(bool serve = true);
    /// Ends the service and the bus and restores the process's bus address.
    ~Login1StandIn();
    Login1StandIn(const Login1StandIn&) = delete;
    Login1StandIn& operator=(const Login1StandIn&) = delete;

    bool Ready() const { return m_bReady; }
    const std::string& Why() const { return m_why; }

    /// Every lock asked for so far, in order.
    std::vector<Lock> Taken();
    /// How many of them are still held.
    int Held();
    /// Whether Held() comes to `count` within the wait: the bus lets its copy of a
    /// lock's descriptor go a moment after it passed it on.
    bool HeldComesTo(int count, int timeoutMs = 5000);

    /// The daemon's address, for DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& Address() const { return m_address; }

private:
    static int OnInhibit(sd_bus_message* call, void* self, sd_bus_error* error);
    void Serve();

    std::string m_folder;
    std::string m_address;
    std::string m_previousAddress;
    bool m_bHadAddress = false;
    pid_t m_daemon = -1;
    sd_bus* m_bus = nullptr;
    sd_bus_slot* m_slot = nullptr;
    std::thread m_service;
    std::atomic<bool> m_bStop{false};
    bool m_bReady = false;
    std::string m_why;

    std::mutex m_lock;
    std::vector<Lock> m_taken;
    std::vector<int> m_readEnds;  ///< one per lock; -1 once it was seen released
};

}  // namespace test_support

/// Skips the current case unless the private bus is up (with the stand-in on it when
/// `serve`); declares `bus`.
#define REQUIRE_PRIVATE_SYSTEM_BUS(bus, serve)                                                                         \
    ::test_support::Login1StandIn bus{serve};                                                                          \
    if (!(bus).Ready())                                                                                                \
    GTEST_SKIP() << (bus).Why()
#define REQUIRE_LOGIN1_STAND_IN(bus) REQUIRE_PRIVATE_SYSTEM_BUS(bus, true)
