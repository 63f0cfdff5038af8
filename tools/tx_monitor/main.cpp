// tx-monitor: plays the lap display on a pty the bridge opens as its transmitter port.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "app/command_line.h"
#include "tools/common/tool_io.h"
#include "tools/tx_monitor/lap_record_parser.h"
#include "tools/tx_monitor/monitor_options.h"

namespace {

// A record arrives in one piece; even at 2400 baud its bytes are 4 ms apart, so
// this much quiet means the rest is not coming.
constexpr int64_t kQuietFlushMs = 500;
// While nobody has the port open the master only reports a hang-up; look again
// this often for a writer.
constexpr int kNoWriterPollMs = 50;

}  // namespace

int main(int argc, char** argv)
{
    const std::string program = ProgramName(argv[0], "tx-monitor");
    MonitorOptions options;
    std::string error;
    const bool parsed = ParseMonitorOptions(std::vector<std::string>(argv + 1, argv + argc), options, error);
    const int answered =
        AnswerCommandLine(program, parsed, options.help, options.version, error, MonitorUsage(program));
    if (answered >= 0)
        return answered;

    CSignalPipe signals;
    CPtyLink pty;
    if (!pty.Open(options.comPort, options.portsDir, 2400, error)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return kMonitorSetupFailed;
    }
    std::fprintf(stderr, "%s: COM%d (%s -> %s), 2400 baud 8N1\n", program.c_str(), options.comPort,
                 pty.LinkPath().c_str(), pty.SlavePath().c_str());

    const int64_t start = MonotonicMs();
    const int64_t deadline = options.timeoutSeconds > 0.0
                                 ? start + static_cast<int64_t>(options.timeoutSeconds * 1000.0)
                                 : std::numeric_limits<int64_t>::max();
    CLapRecordParser parser;
    std::vector<MonitorLine> lines;
    long long printed = 0;
    bool sawMalformed = false;
    bool writerPresent = false;
    bool timedOut = false;
    int64_t lastByteAt = start;

    auto countReached = [&]() { return options.count > 0 && printed >= options.count; };
    auto print = [&]() {
        for (const MonitorLine& line : lines) {
            if (countReached())
                break;
            std::printf("%s\n", FormatMonitorLine(line, options.raw).c_str());
            std::fflush(stdout);
            sawMalformed = sawMalformed || line.malformed;
            ++printed;
        }
        lines.clear();
    };

    while (!countReached()) {
        const int64_t now = MonotonicMs();
        if (now >= deadline) {
            timedOut = true;
            break;
        }
        int64_t wait = std::min<int64_t>(deadline - now, 60000);
        if (parser.HasPending())
            wait = std::min(wait, std::max<int64_t>(0, lastByteAt + kQuietFlushMs - now));
        if (!writerPresent)
            wait = std::min<int64_t>(wait, kNoWriterPollMs);

        std::vector<pollfd> fds{{signals.Fd(), POLLIN, 0}};
        if (writerPresent)
            fds.push_back({pty.MasterFd(), POLLIN, 0});
        poll(fds.data(), fds.size(), static_cast<int>(wait));
        if (signals.Raised())
            break;

        // A closed port still hands over what was written before the close, then EIO.
        char buffer[512];
        ssize_t n = 0;
        while ((n = read(pty.MasterFd(), buffer, sizeof buffer)) > 0) {
            parser.Feed(buffer, static_cast<std::size_t>(n), lines);
            lastByteAt = MonotonicMs();
        }
        const bool present = pty.PeerPresent();
        if (writerPresent && !present) {
            parser.Flush(lines);
            const std::string note = pty.AfterUserLeft();
            if (!note.empty())
                std::fprintf(stderr, "%s: %s\n", program.c_str(), note.c_str());
        }
        writerPresent = present;
        if (parser.HasPending() && MonotonicMs() - lastByteAt >= kQuietFlushMs)
            parser.Flush(lines);
        print();
    }
    if (!countReached()) {
        parser.Flush(lines);
        print();
    }
    pty.Close();
    if (timedOut && options.count > 0 && !countReached()) {
        std::fprintf(stderr, "%s: timed out after %lld of %lld lines\n", program.c_str(), printed, options.count);
        return kMonitorTimedOut;
    }
    return sawMalformed ? kMonitorSawMalformed : kMonitorOk;
}
