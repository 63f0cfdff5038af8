#pragma once
// The bridge without a window (`vavizodudod --headless`), for a machine without a screen:
// the engine, start command, settings file and journal of the window, a run started at
// once from the settings that rides out a lost link by itself, the journal's lines on
// standard output, and a clean end when the system or the operator asks for it. The
// settings are only read, never written.
//
// What is the same on every platform lives here; the platform's side (headless_posix.cpp,
// headless_win32.cpp) says where the engine posts its messages, waits for them and for a
// request to end (signals on POSIX; the console's Ctrl+C, Ctrl+Break and close, and the
// session's end on Windows) and prints.
//
// Threading: Run and everything it calls run on the thread that made the bridge, which
// is the "user-interface thread" of the engine. RequestStop may be called from any
// thread (a signal's or a console handler's). The journal's lines are printed on the
// journal's thread.

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/run/bridge_engine.h"
#include "core/journal/run_journal.h"
#include "core/run/run_settings.h"
#include "core/run/start_command.h"
#include "headless/line_printer.h"
#include "settings/app_registry.h"
#include "web/web_view.h"

/// Exit status of the bridge without a window.
enum HeadlessExit : int {
    kHeadlessCleanEnd = 0,
    /// The settings cannot make a run (each reason said in one line); the status of a
    /// command line that cannot be read, too.
    kHeadlessCannotWork = 2,
    /// The transmitter port does not open at start.
    kHeadlessTxPortFailed = 3,
};

/// At the end, how long the records still waiting for the display get to go out: the
/// 2400-baud line takes about 75 of them in that time.
inline constexpr unsigned kHeadlessSendMs = 5000;

/// What the bridge waited for.
struct HeadlessEvent {
    enum class Kind {
        Nothing,  ///< the wait ran out
        EngineMessage,  ///< a message the engine posted
        Stop,  ///< the run is to end
    };
    Kind kind = Kind::Nothing;
    unsigned message = 0;  ///< EngineMessage: its number
    std::string why;  ///< Stop: what asked for it ("SIGTERM", "Ctrl+C")
    /// Stop: how long the records still waiting get to go out; less where the system
    /// ends the process soon after asking (a console that is closed).
    unsigned nSendMs = kHeadlessSendMs;
};

/// The platform's side of the bridge.
class IHeadlessHost {
public:
    virtual ~IHeadlessHost() = default;
    /// Where the engine posts its messages.
    virtual plat::NotifyHandle NotifyTarget() = 0;
    /// The next message or request to end, waiting up to `ms` (plat::kInfinite: no limit).
    virtual HeadlessEvent Wait(unsigned ms) = 0;
    /// One line of the program's own (no line end), to standard error; any thread, and
    /// it never waits for whoever reads standard error.
    virtual void Say(const std::string& line) = 0;
    /// A COM port as the lines name it: "COM9", with the device it stands for where
    /// that has a name of its own ("COM9 (/dev/ttyS8)").
    virtual std::string PortName(int port) = 0;
    /// How the settings file `file` is made where this program runs, to end "Make it
    /// ...": "with vavizodudod-settings ...".
    virtual std::string HowToMakeSettings(const std::string& file) = 0;
};

/// Says in one line what keeps the settings file `settings` (called `settingsName`) from
/// serving a run: a load error, with how a missing file is made, or damage; false then.
/// What is merely odd in it is said too, and the run goes on from it as read.
bool SettingsServeARun(const CAppRegistry& settings, const std::string& settingsName, IHeadlessHost& host);

/// The program's own lines on standard error, from a queue of their own (CLinePrinter),
/// together with those of every other part of it (plat::SayOnStderr) for as long as it
/// lives: a log collector that stalls both streams holds up no thread of the run.
class CStderrPrinter {
public:
    /// Lines that may wait.
    static constexpr std::size_t kCapacity = 256;

    /// Each line of the program's own begins with `program` and ": ".
    explicit CStderrPrinter(std::string program);
    /// Gives what is queued a moment to go out.
    ~CStderrPrinter();
    CStderrPrinter(const CStderrPrinter&) = delete;
    CStderrPrinter& operator=(const CStderrPrinter&) = delete;

    /// Any thread: one line of the program's own.
    void Say(const std::string& line) { m_printer.Print(m_strProgram + ": " + line); }

private:
    const std::string m_strProgram;
    CLinePrinter m_printer;
};

/// Prints each journal line on standard output as it comes, whole and at once, from a
/// queue of its own (CLinePrinter): a reader that stops reading (a paused pager, a
/// stalled log collector) holds up neither the journal nor the end of the run, and the
/// day file goes on getting every line. What it could not print it says through `say`.
class CJournalPrinter : public IRunJournalListener {
public:
    /// Lines that may wait for a slow reader: a busy race's minute.
    static constexpr std::size_t kCapacity = 4096;

    CJournalPrinter(std::FILE* out, std::function<void(const CLinePrinter::NotPrinted&)> say);
    void OnJournalEvent(const std::string& line, const JournalEvent& event) override;
    /// What is still queued gets `ms` to go out; what did not is said.
    void Finish(unsigned ms) { m_printer.Finish(ms); }

private:
    CLinePrinter m_printer;
};

class CHeadlessBridge : private IStartCommandUi {
public:
    /// `settings` is read only; `settingsName` names the file in what is said about it.
    /// The runs go into a journal made from `journalOptions`, whose lines are printed on
    /// standard output. The web view is served where `web` says, else where the setting
    /// WebListen does.
    CHeadlessBridge(CAppRegistry& settings, std::string settingsName, IHeadlessHost& host,
                    RunJournalOptions journalOptions, std::optional<std::string> web = std::nullopt);
    ~CHeadlessBridge() override;
    CHeadlessBridge(const CHeadlessBridge&) = delete;
    CHeadlessBridge& operator=(const CHeadlessBridge&) = delete;

    /// Checks the settings, serves the web view (an address it cannot have ends it here,
    /// with nothing opened), starts the run and keeps it going until the host reports a
    /// request to end; then stops it, the waiting records given kHeadlessSendMs. A decoder
    /// that cannot be reached at start is tried again after the engine's waits for a lost
    /// link (CBridgeEngine::RetryDelayMs); one lost during the run the engine gets back
    /// by itself. Returns a HeadlessExit.
    int Run();
    /// Any thread: the run is to end, as `why` says ("SIGTERM"). A start that waits for
    /// its decoder gives up within a fraction of a second; the host reports the request
    /// through Wait as well.
    void RequestStop(const std::string& why);
    /// The end of the session, which ends the process as soon as this returns: the run is
    /// stopped here and now, the waiting records given `nSendMs`.
    void EndNow(const std::string& why, unsigned nSendMs);

private:
    // IStartCommandUi
    plat::NotifyHandle NotifyTarget() override { return m_host.NotifyTarget(); }
    void ShowWarning(const char* text) override { ShowWarning(text, std::string()); }
    void ShowWarning(const char* text, const std::string& detail) override
    {
        m_strWarning = text;
        m_strWarningDetail = detail;
    }
    bool AlwaysReconnects() const override { return true; }
    MessageFor Audience() const override { return MessageFor::headless; }

    /// Waits up to `ms` for a request to end, handing engine messages on meanwhile;
    /// true when one came.
    bool WaitForStop(unsigned ms);
    void OnEngineMessage(unsigned message);
    void Stop(const std::string& why, unsigned nSendMs);
    /// A request to end that came before the run was under way.
    int EndEarly();
    /// What a line of the journal's printer says about lines it could not print.
    void SayNotPrinted(const CLinePrinter::NotPrinted& what);
    /// The run's settings, read as the start command reads them, with --web in place of
    /// WebListen where it was given.
    RunSettings Settings();
    /// The decoder as the settings name it: "192.168.1.20:5100" or "COM3 (/dev/ttyS2)".
    std::string DecoderName();

    CAppRegistry& m_settings;
    const std::string m_strSettingsName;
    IHeadlessHost& m_host;
    CJournalPrinter m_printer;
    const std::optional<std::string> m_web;
    /// Declared before the journal, which hands it events to the end.
    CWebView m_webView;
    /// Declared before the engine, which writes to it to the end of its last Stop.
    CRunJournal m_journal;
    CBridgeEngine m_engine;
    std::atomic<bool> m_bStopRequested{false};
    std::mutex m_stopLock;
    /// What asked for the end; guarded by m_stopLock.
    std::string m_strStopWhy;
    bool m_bStopped = false;
    /// The start command's last warning.
    std::string m_strWarning;
    /// Its second line: the device or address, the system's reason, what to do.
    std::string m_strWarningDetail;
};
