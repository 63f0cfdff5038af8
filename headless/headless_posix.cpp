// The bridge without a window on POSIX: SIGTERM, SIGINT and SIGHUP ask for a clean end;
// the engine posts into a queue that the main thread waits on.

#include "headless/headless.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "app/version.h"
#include "headless/headless_bridge.h"
#include "links/serial_port_map.h"
#include "platform/files.h"
#include "platform/printable_text.h"
#include "settings/reg_file.h"

namespace {

// Wakes the signal thread at the end; taken by that thread only, so one sent from
// outside does nothing.
constexpr int kWakeSignal = SIGUSR1;

class CHeadlessHost : public plat::NotifyTarget, public IHeadlessHost {
public:
    explicit CHeadlessHost(std::string program) : m_errors(std::move(program)) {}

    void Post(unsigned message, std::uintptr_t, std::intptr_t) override
    {
        HeadlessEvent event;
        event.kind = HeadlessEvent::Kind::EngineMessage;
        event.message = message;
        Push(std::move(event));
    }

    void RequestStop(std::string why)
    {
        HeadlessEvent event;
        event.kind = HeadlessEvent::Kind::Stop;
        event.why = std::move(why);
        Push(std::move(event));
    }

    plat::NotifyHandle NotifyTarget() override { return this; }

    HeadlessEvent Wait(unsigned ms) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto ready = [this] { return !m_events.empty(); };
        if (ms == plat::kInfinite)
            m_arrived.wait(lock, ready);
        else if (!m_arrived.wait_for(lock, std::chrono::milliseconds(ms), ready))
            return {};
        HeadlessEvent event = std::move(m_events.front());
        m_events.pop_front();
        return event;
    }

    void Say(const std::string& line) override { m_errors.Say(line); }

    std::string HowToMakeSettings(const std::string& file) override
    {
        return "with vavizodudod-settings (man vavizodudod-settings), for example: vavizodudod-settings "
               + plat::PrintableText(file)
               + " set-int ComPortTolTx 1 set-int ProtocolType 3 set-int ComType 0 set-string IPAddress 192.168.1.20 "
                 "set-int IPPort 5100";
    }

    std::string PortName(int port) override
    {
        const std::string device = SerialDevicePath(port);
        const std::string name = "COM" + std::to_string(port);
        return device.empty() ? name : name + " (" + device + ")";
    }

private:
    void Push(HeadlessEvent event)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_arrived.notify_one();
    }

    CStderrPrinter m_errors;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<HeadlessEvent> m_events;
};

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace

int RunHeadless(const std::string& program, const std::optional<std::string>& web)
{
    // The stop signals are taken by a thread of their own, with sigwait. They are blocked
    // here, before any other thread exists, so that every thread of the run inherits the
    // block and none of them is interrupted by one. They stay blocked to the end: one
    // that comes while the process ends changes nothing.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, kWakeSignal})
        sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Whoever reads the output may go away (a closed pipe): the bridge goes on.
    ::signal(SIGPIPE, SIG_IGN);

    CHeadlessHost host(program);
    const std::string executable = plat::files::ExecutablePath();
    const std::string requested = executable.empty() ? std::string() : SettingsFileNameFor(executable);
    CAppRegistry settings(requested, SettingsAccess::ReadOnly);
    // The file itself where the program found it through a link (as the package's does).
    const CRegFile& file = settings.RegFile();
    const std::string settingsName = !file.Path().empty()            ? file.Path()
                                     : !file.LoadErrorPath().empty() ? file.LoadErrorPath()
                                                                     : requested;
    if (!SettingsServeARun(settings, settingsName, host))
        return kHeadlessCannotWork;

    CHeadlessBridge bridge(settings, settingsName, host, UserJournalOptions(VAVI_VERSION_TEXT), web);
    std::atomic<bool> done{false};
    std::thread signalThread([&] {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) != 0)
                continue;
            if (signal == kWakeSignal) {
                if (done.load())
                    return;
                continue;
            }
            bridge.RequestStop(SignalName(signal));
            host.RequestStop(SignalName(signal));
        }
    });
    const int status = bridge.Run();
    done.store(true);
    pthread_kill(signalThread.native_handle(), kWakeSignal);
    signalThread.join();
    return status;
}

long WriteSomeToStream(std::FILE* stream, const char* bytes, std::size_t length)
{
    for (;;) {
        const ssize_t written = ::write(::fileno(stream), bytes, length);
        if (written >= 0 || errno != EINTR)
            return static_cast<long>(written);
    }
}

bool AttachToStartingConsole()
{
    return true;
}
