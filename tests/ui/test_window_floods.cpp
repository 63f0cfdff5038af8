// A timing decoder that floods, as the operator meets it. The real window (offscreen)
// runs in a child process of its own, as the program does, and is driven there as an
// operator would: Start, Stop while the decoder floods, Start again, EXIT. This process
// plays the decoder over loopback TCP, sending as fast as the connection takes bytes,
// and the transmitter on a pseudo-terminal, and watches the child from outside: its
// resident memory all along, and how soon it ends after EXIT while the flood goes on.
// The same child window is also ended with its reader and writer threads frozen, as
// threads stuck in a driver are: the process must still be gone soon after EXIT, its
// settings saved.

#include "core/run/bridge_engine.h"
#include "links/serial_port_map.h"
#include "ui/qt/bridge_app.h"
#include "ui/qt/bridge_dlg.h"

#include "support/decoder_records.h"
#include "window_rig.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using window_test::Button;
using window_test::ModalWatcher;

constexpr int kTxPort = 1;

/// Set in the child's environment: "<settings file>\t<ports folder>\t<flood ms>".
constexpr char kChildVariable[] = "VAVI_FLOOD_CHILD";
/// How long each run floods before the operator acts; VAVI_FLOOD_MS sets another.
constexpr int kDefaultFloodMs = 3000;
/// A stop request is seen within one reader cycle; this is far below the 5000 ms after
/// which a reader that does not end is given up.
constexpr long kPromptStopMs = 2000;
/// From the EXIT click to the end of the process, the settings file saved.
constexpr long kPromptExitMs = 5000;
/// How long the decoder goes on flooding after EXIT before it gives up.
constexpr long kFloodAfterExitMs = 20000;
/// Growth of resident memory from the first Start to the highest seen until the end.
constexpr long kResidentGrowthKiB = 64 * 1024;

long long MonotonicMicros()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

long long Micros(const timeval& t)
{
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

/// CPU time of a process so far (user and system), in microseconds.
long long ProcessCpuMicros(const std::string& pid)
{
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends with the last ')': state is field 3,
    // utime 14 and stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n >= 14)
            ticks += std::atoll(field.c_str());
    }
    return ticks * 1000000 / ::sysconf(_SC_CLK_TCK);
}

/// A "Vm...:" figure of /proc/<pid>/status in KiB, or -1.
long StatusKiB(const std::string& pid, const char* field)
{
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

// ---- the child: the program's window -------------------------------------------------

/// The fields of what the parent set in the child's environment, split at the tabs.
std::vector<std::string> TabFields(const std::string& spec)
{
    std::vector<std::string> fields;
    std::istringstream text(spec);
    for (std::string field; std::getline(text, field, '\t');)
        fields.push_back(field);
    return fields;
}

/// The program's window as the parent's session runs it: on the settings file and the
/// ports folder `spec` names first, the operator's `step` called every 20 ms with the
/// main window while it is shown, until the application returns. A box opened by a
/// click runs its loop inside this timer, which is not called again until the click
/// returns: boxes are the caller's ModalWatcher's, on a timer of its own.
void RunWindowSession(const std::string& spec, const std::function<void(CBridgeDlg*)>& step)
{
    std::vector<std::string> fields = TabFields(spec);
    fields.resize(std::max<std::size_t>(fields.size(), 2));
    SetSerialPortsDirectory(fields[1]);
    CAppRegistry registry(fields[0]);

    QTimer script;
    script.setInterval(20);
    QObject::connect(&script, &QTimer::timeout, [&] {
        if (CBridgeDlg* pDlg = window_test::ShownBridgeDlg())
            step(pDlg);
    });
    script.start();

    CBridgeApp app(registry);
    app.InitInstance();
}

/// One line for the parent: "flood: <what> key=value ...".
void Report(const std::string& line)
{
    std::printf("flood: %s\n", line.c_str());
    std::fflush(stdout);
}

TEST(WindowFloodChild, OperatorStartsStopsStartsAgainAndExits)
{
    const char* spec = std::getenv(kChildVariable);
    if (spec == nullptr)
        GTEST_SKIP() << "runs only in the child process of a flood test";
    const std::vector<std::string> fields = TabFields(spec);
    const int floodMs = fields.size() > 2 ? std::atoi(fields[2].c_str()) : 0;

    // Any box is recorded and closed with OK, as a user would.
    ModalWatcher watcher;
    int step = 0;
    QElapsedTimer sinceStart;
    RunWindowSession(spec, [&](CBridgeDlg* pDlg) {
        QPushButton* pStart = Button(pDlg, "IDC_START");
        const std::string self = "self";
        if (step == 0) {
            pStart->click();
            Report("started running=" + std::to_string(pDlg->Engine().IsRunning())
                   + " rss=" + std::to_string(StatusKiB(self, "VmRSS:")));
            sinceStart.start();
            step = 1;
        } else if (step == 1 && sinceStart.elapsed() >= floodMs) {
            const long long before = MonotonicMicros();
            pStart->click();
            Report("stopped ms=" + std::to_string((MonotonicMicros() - before) / 1000) + " running="
                   + std::to_string(pDlg->Engine().IsRunning()) + " rss=" + std::to_string(StatusKiB(self, "VmRSS:")));
            step = 2;
        } else if (step == 2) {
            pStart->click();
            Report("restarted running=" + std::to_string(pDlg->Engine().IsRunning())
                   + " boxes=" + std::to_string(watcher.Boxes().size()));
            sinceStart.start();
            step = 3;
        } else if (step == 3 && sinceStart.elapsed() >= floodMs) {
            struct rusage usage {};
            ::getrusage(RUSAGE_SELF, &usage);
            Report("exit at_us=" + std::to_string(MonotonicMicros())
                   + " cpu_us=" + std::to_string(Micros(usage.ru_utime) + Micros(usage.ru_stime))
                   + " rss=" + std::to_string(StatusKiB(self, "VmRSS:")));
            Button(pDlg, "IDOK")->click();
            step = 4;
        }
    });
    for (const window_test::SeenBox& box : watcher.Boxes())
        Report("box text=" + box.text.toStdString());
}

// ---- the parent: the decoder and the transmitter -------------------------------------

/// "key=value" pairs after the word of a report line.
std::map<std::string, std::string> Values(const std::string& line)
{
    std::map<std::string, std::string> values;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        const std::size_t eq = word.find('=');
        if (eq != std::string::npos)
            values[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return values;
}

/// The child must not inherit this process's devices and sockets.
void CloseOnExecEverythingButStdio()
{
    std::vector<int> descriptors;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                descriptors.push_back(std::atoi(entry->d_name));
        }
        ::closedir(dir);
    }
    for (int fd : descriptors) {
        if (fd > 2)
            ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
}

/// Runs this test program again in a child process with only the tests `filter` names,
/// `variable` set to `value` (which tells the child what to do), its output going to
/// `stdoutFd` and, when given, its input coming from `stdinFd`. The pid, or -1.
pid_t SpawnSelf(const char* filter, const char* variable, const std::string& value, int stdoutFd, int stdinFd = -1)
{
    CloseOnExecEverythingButStdio();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    environment.push_back(std::string(variable) + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filterArgument = std::string("--gtest_filter=") + filter;
    char* argv[] = {self.data(), filterArgument.data(), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

class WindowFlood : public ::testing::TestWithParam<rig::FloodCase> {};

// The decoder floods, through two runs and after EXIT: "Stop" returns promptly, the
// next "Start" runs without a box, EXIT ends the process promptly although the bytes
// keep coming, and resident memory stays bounded all along.
TEST_P(WindowFlood, StopAndExitArePromptAndMemoryStaysBounded)
{
    const rig::FloodCase& c = GetParam();
    const char* floodText = std::getenv("VAVI_FLOOD_MS");
    const int floodMs = floodText != nullptr && std::atoi(floodText) > 0 ? std::atoi(floodText) : kDefaultFloodMs;

    rig::PortsFolder ports;
    rig::Pty tx;
    ports.Link(kTxPort, tx.SlaveName());
    rig::TcpPeer decoder;
    const rig::TempFolder folder("vavi-flood");
    const std::string settingsPath = folder / "VavizodudOd.TOL";
    {
        CAppRegistry settings(settingsPath);
        settings.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComPortTolTx, kTxPort);
        settings.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComType, 0);
        settings.SetInt(kRootMiscl, kSubKeyMiscl, kKeyProtocolType, SettingValue(c.protocol));
        settings.SetInt(kRootMiscl, kSubKeyMiscl, kKeyIPPort, decoder.Port());
        settings.SetString(kRootMiscl, kSubKeyMiscl, kKeyIPAddress, "127.0.0.1");
    }

    // The decoder takes each connection the bridge makes and floods it until the
    // bridge closes it.
    std::atomic<bool> stopFlood{false};
    std::atomic<long long> flooded{0};
    std::thread flooder([&] {
        while (!stopFlood.load()) {
            if (!decoder.Accept(100))
                continue;
            flooded += static_cast<long long>(decoder.Flood(c.block, stopFlood));
            decoder.Close();
        }
    });

    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    const pid_t child = SpawnSelf("WindowFloodChild.*", kChildVariable,
                                  settingsPath + "\t" + ports.Path() + "\t" + std::to_string(floodMs), output[1]);
    ::close(output[1]);
    ASSERT_GT(child, 0);
    const std::string pid = std::to_string(child);
    const long long spawnedUs = MonotonicMicros();

    // Reads the child's reports and its memory until it ends; after EXIT the flood goes
    // on for a while, then the decoder falls silent so that even a child that cannot
    // end while bytes keep coming does end.
    std::map<std::string, std::map<std::string, std::string>> reports;
    std::vector<std::string> boxes;
    std::string pending;
    long peakKiB = 0;
    long long exitSeenUs = 0;
    long long floodStoppedUs = 0;
    long long cpuAtFloodStopUs = 0;
    bool bEnded = false;
    int status = 0;
    struct rusage usage {};
    const long long deadlineUs = MonotonicMicros() + (4LL * floodMs + kFloodAfterExitMs + 120000) * 1000;
    while (!bEnded) {
        struct pollfd p = {output[0], POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(output[0], buffer, sizeof buffer);
            if (n > 0)
                pending.append(buffer, static_cast<std::size_t>(n));
        }
        for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
            const std::string line = pending.substr(0, eol);
            if (line.rfind("flood: ", 0) != 0)
                continue;
            std::fprintf(stderr, "%6.1f s  child %s\n", (MonotonicMicros() - spawnedUs) / 1e6, line.c_str() + 7);
            std::istringstream words(line.substr(7));
            std::string what;
            words >> what;
            if (what == "box")
                boxes.push_back(line.substr(line.find("text=") + 5));
            else
                reports[what] = Values(line.substr(7));
            if (what == "exit")
                exitSeenUs = MonotonicMicros();
        }
        peakKiB = std::max(peakKiB, StatusKiB(pid, "VmRSS:"));
        const long long nowUs = MonotonicMicros();
        if (exitSeenUs != 0 && floodStoppedUs == 0 && nowUs - exitSeenUs > kFloodAfterExitMs * 1000) {
            cpuAtFloodStopUs = ProcessCpuMicros(pid);
            stopFlood.store(true);
            floodStoppedUs = nowUs;
        }
        if (nowUs > deadlineUs)
            ::kill(child, SIGKILL);
        const pid_t waited = ::wait4(child, &status, WNOHANG, &usage);
        bEnded = waited == child || waited < 0;
    }
    const long long endedUs = MonotonicMicros();
    stopFlood.store(true);
    flooder.join();
    ::close(output[0]);

    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the window's process failed: " << status;
    ASSERT_TRUE(reports.count("started") && reports.count("stopped") && reports.count("restarted")
                && reports.count("exit"));
    EXPECT_EQ(reports["started"]["running"], "1");
    const long stopMs = std::atol(reports["stopped"]["ms"].c_str());
    const long exitMs = static_cast<long>((endedUs - std::atoll(reports["exit"]["at_us"].c_str())) / 1000);
    const long long cpuAfterExitMs =
        (Micros(usage.ru_utime) + Micros(usage.ru_stime) - std::atoll(reports["exit"]["cpu_us"].c_str())) / 1000;
    const long startKiB = std::atol(reports["started"]["rss"].c_str());
    const long stoppedKiB = std::atol(reports["stopped"]["rss"].c_str());
    RecordProperty("flood_ms", floodMs);
    RecordProperty("flooded_kib", static_cast<int>(flooded.load() / 1024));
    RecordProperty("stop_ms", static_cast<int>(stopMs));
    RecordProperty("rss_started_kib", static_cast<int>(startKiB));
    RecordProperty("rss_after_stop_kib", static_cast<int>(stoppedKiB));
    RecordProperty("rss_peak_kib", static_cast<int>(peakKiB));
    RecordProperty("exit_ms", static_cast<int>(exitMs));
    RecordProperty("cpu_after_exit_ms", static_cast<int>(cpuAfterExitMs));
    RecordProperty("ended_after_flood_stopped", floodStoppedUs != 0 ? 1 : 0);
    if (floodStoppedUs != 0) {
        // Only a process that did not end: how busy it was while the flood went on.
        const long long busyUs = cpuAtFloodStopUs - std::atoll(reports["exit"]["cpu_us"].c_str());
        RecordProperty("cpu_pct_while_flooding_after_exit",
                       static_cast<int>(busyUs * 100 / (kFloodAfterExitMs * 1000)));
    }

    EXPECT_LT(stopMs, kPromptStopMs);
    EXPECT_EQ(reports["stopped"]["running"], "0");
    EXPECT_EQ(reports["restarted"]["running"], "1") << "the next Start works";
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_LT(exitMs, kPromptExitMs);
    EXPECT_EQ(floodStoppedUs, 0) << "the process ended only once the decoder stopped sending";
    EXPECT_GT(flooded.load(), 256LL * 1024) << "the decoder did flood";
    // Under AddressSanitizer freed memory waits in its quarantine; LeakSanitizer covers
    // what is lost there.
    if (!rig::kAddressSanitizer) {
        EXPECT_LT(peakKiB - startKiB, kResidentGrowthKiB)
            << "resident " << startKiB << " KiB at the start, " << peakKiB << " KiB at the highest";
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothDecoders, WindowFlood,
    ::testing::Values(rig::FloodCase{"StatusMarksTranx2", ProtocolType::Tranx2, std::string(64 * 1024, '#')},
                      rig::FloodCase{"RandomBytesTranx25", ProtocolType::Tranx25, rig::RandomBytesWithoutCr(64 * 1024)},
                      rig::FloodCase{"NoiseAndStatusP3", ProtocolType::Tranx3, rig::P3FloodBlock(64 * 1024)},
                      rig::FloodCase{"LongLinesAndHeartbeatsRMonitor", ProtocolType::RMonitor,
                                     rig::RMonitorFloodBlock(64 * 1024)}),
    [](const ::testing::TestParamInfo<rig::FloodCase>& info) { return std::string(info.param.name); });

// ---- EXIT with the run's threads stuck ------------------------------------------------

/// Set in the child's environment: "<settings file>\t<ports folder>".
constexpr char kStuckChildVariable[] = "VAVI_STUCK_CHILD";
/// The operator's promise: gone within this of EXIT, whatever a driver does.
constexpr long kExitBoundMs = 10000;

/// The threads of this process, by id.
std::set<long> Threads()
{
    std::set<long> threads;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                threads.insert(std::atol(entry->d_name));
        }
        ::closedir(dir);
    }
    return threads;
}

/// The name of one of this process's threads.
std::string ThreadName(long thread)
{
    std::ifstream comm("/proc/self/task/" + std::to_string(thread) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The child: a session that changes a setting, starts a run, says which threads the run
// made, waits until the parent has frozen them, and presses EXIT.
TEST(WindowStuckChild, OperatorChangesASettingStartsAndExits)
{
    const char* spec = std::getenv(kStuckChildVariable);
    if (spec == nullptr)
        GTEST_SKIP() << "runs only in the child process of the stuck-threads test";
    ModalWatcher watcher;
    int step = 0;
    RunWindowSession(spec, [&](CBridgeDlg* pDlg) {
        if (step == 0) {
            // The session's change, to be found in the file after the end.
            QTest::keyClick(pDlg->findChild<QComboBox*>(QStringLiteral("IDC_PROTOCOL")), Qt::Key_Down);
            const std::set<long> before = Threads();
            Button(pDlg, "IDC_START")->click();
            std::string made;
            // The toolkit names the threads of its own pool; the run's keep the program's name.
            for (long thread : Threads()) {
                if (!before.count(thread) && ThreadName(thread) == ThreadName(::getpid()))
                    made += " " + std::to_string(thread);
            }
            std::printf("stuck: threads running=%d%s\n", pDlg->Engine().IsRunning() ? 1 : 0, made.c_str());
            std::fflush(stdout);
            step = 1;
        } else if (step == 1) {
            struct pollfd p = {STDIN_FILENO, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0)
                return;
            std::printf("stuck: exit at_us=%lld\n", MonotonicMicros());
            std::fflush(stdout);
            step = 2;
            Button(pDlg, "IDOK")->click();
        }
    });
    std::printf("stuck: returned\n");
    std::fflush(stdout);
}

// The parent: the run's reader and writer are frozen (ptrace stops exactly those
// threads, as a driver that never returns holds them) before EXIT. The process must be
// gone within 10 s of EXIT, with the session's change in the settings file.
TEST(WindowStuck, ExitEndsTheProcessWhateverTheRunsThreadsDo)
{
    rig::PortsFolder ports;
    rig::Pty tx;
    rig::Pty decoder;
    ports.Link(kTxPort, tx.SlaveName());
    ports.Link(2, decoder.SlaveName());
    char pattern[] = "/tmp/vavi-stuck-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string settingsPath = folder + "/VavizodudOd.TOL";
    {
        CAppRegistry settings(settingsPath);
        settings.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComPortTolTx, kTxPort);
        settings.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComType, 1);
        settings.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComPortDec, 2);
        settings.SetInt(kRootMiscl, kSubKeyMiscl, kKeyProtocolType, SettingValue(ProtocolType::Tranx2));
    }

    int output[2];
    int input[2];
    ASSERT_EQ(::pipe(output), 0);
    ASSERT_EQ(::pipe(input), 0);
    const pid_t child =
        SpawnSelf("WindowStuckChild.*", kStuckChildVariable, settingsPath + "\t" + ports.Path(), output[1], input[0]);
    ::close(output[1]);
    ::close(input[0]);
    ASSERT_GT(child, 0);

    std::string pending;
    std::vector<long> frozen;
    std::string threadsLine;
    bool bReturned = false;
    bool bPtraceRefused = false;
    long long exitUs = 0;
    long long endedUs = 0;
    int status = 0;
    const long long deadlineUs = MonotonicMicros() + 120LL * 1000000;
    bool bKilled = false;
    while (endedUs == 0) {
        struct pollfd p = {output[0], POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            char buffer[1024];
            const ssize_t n = ::read(output[0], buffer, sizeof buffer);
            if (n > 0)
                pending.append(buffer, static_cast<std::size_t>(n));
        }
        for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
            const std::string line = pending.substr(0, eol);
            if (line.rfind("stuck: threads", 0) == 0) {
                threadsLine = line;
                std::istringstream words(line.substr(line.find("running=") + 10));
                for (long thread; words >> thread;) {
                    // Stopped where it is, and held there: it never comes back by itself.
                    if (::ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0
                        || ::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0) {
                        bPtraceRefused = true;
                        continue;
                    }
                    frozen.push_back(thread);
                }
                ::usleep(200000);  // the stops are taken
                const char go = '\n';
                EXPECT_EQ(::write(input[1], &go, 1), 1);
            } else if (line.rfind("stuck: exit", 0) == 0) {
                exitUs = std::atoll(line.c_str() + line.find('=') + 1);
            } else if (line == "stuck: returned") {
                bReturned = true;
            }
        }
        // The frozen threads are this process's to reap; the child's main thread ends last.
        int waited = 0;
        for (pid_t pid; (pid = ::waitpid(-1, &waited, __WALL | WNOHANG)) > 0;) {
            if (pid == child && (WIFEXITED(waited) || WIFSIGNALED(waited))) {
                status = waited;
                endedUs = MonotonicMicros();
            }
        }
        if (MonotonicMicros() > deadlineUs && endedUs == 0 && !bKilled) {
            ::kill(child, SIGKILL);
            ADD_FAILURE() << "the child did not end";
            bKilled = true;
        }
    }
    ::close(output[0]);
    ::close(input[1]);

    CAppRegistry after(settingsPath);
    int protocol = -1;
    after.GetInt(kRootMiscl, kSubKeyMiscl, kKeyProtocolType, protocol, -1);
    std::remove(settingsPath.c_str());
    ::rmdir(folder.c_str());

    if (bPtraceRefused && frozen.empty())
        GTEST_SKIP() << "this system does not let a process stop its child's threads (ptrace)";
    EXPECT_NE(threadsLine.find("running=1"), std::string::npos) << threadsLine;
    EXPECT_EQ(frozen.size(), 2u) << "the reader and the writer: " << threadsLine;
    ASSERT_NE(exitUs, 0) << "EXIT was never pressed";
    const long exitMs = static_cast<long>((endedUs - exitUs) / 1000);
    RecordProperty("exit_ms", static_cast<int>(exitMs));
    EXPECT_LT(exitMs, kExitBoundMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_FALSE(bReturned) << "the window was destroyed under the run's threads";
    EXPECT_EQ(protocol, SettingValue(ProtocolType::Tranx25)) << "the session's change was not saved";
}

}  // namespace
