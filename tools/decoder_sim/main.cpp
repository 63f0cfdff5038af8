// decoder-sim: plays a timing decoder for the bridge, over loopback TCP or a pty.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "app/command_line.h"
#include "tools/common/tool_io.h"
#include "tools/decoder_sim/passing_schedule.h"
#include "tools/decoder_sim/sim_link.h"
#include "tools/decoder_sim/sim_options.h"

namespace {

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string Seconds(uint32_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%03u", ms / 1000u, ms % 1000u);
    return text;
}

std::string Describe(const DecoderPassing& passing)
{
    return "transponder " + std::to_string(passing.transponder) + "  time " + Seconds(passing.timeMs) + " s  seq "
           + std::to_string(passing.sequence);
}

class CSimulator {
public:
    CSimulator(const SimOptions& options, CSimLink& link, std::string program)
        : m_options(options), m_link(link), m_schedule(options.schedule), m_program(std::move(program))
    {
    }

    /// Runs until a stop signal or until --count passings have gone out.
    void Run(CSignalPipe& signals)
    {
        const int64_t start = MonotonicMs();
        const int64_t statusMs = static_cast<int64_t>(m_options.statusSeconds * 1000.0);
        int64_t nextStatus = statusMs > 0 ? statusMs : std::numeric_limits<int64_t>::max();
        int64_t restarts = 0;
        bool burstPending = m_options.burst > 0;
        std::vector<pollfd> fds;
        std::vector<std::string> events;

        while (!Done()) {
            const int64_t now = MonotonicMs() - start;
            int64_t due = std::min(m_schedule.NextDueMs(), nextStatus);
            if (m_options.schedule.clockResetSeconds > 0.0) {
                const auto resetMs = static_cast<int64_t>(m_options.schedule.clockResetSeconds * 1000.0);
                due = std::min(due, (restarts + 1) * std::max<int64_t>(resetMs, 1));
            }
            int64_t wait = std::max<int64_t>(0, due - now);
            if (m_link.RecheckMs() >= 0)
                wait = std::min<int64_t>(wait, m_link.RecheckMs());
            wait = std::min<int64_t>(wait, 60000);

            fds.clear();
            fds.push_back({signals.Fd(), POLLIN, 0});
            m_link.AddPollFds(fds);
            poll(fds.data(), fds.size(), static_cast<int>(wait));
            if (signals.Raised())
                return;

            events.clear();
            m_link.Service(fds, events);
            for (const std::string& event : events)
                Say(event);
            // Each bridge that comes hears of the session first (RMonitor's competitors).
            const bool present = m_link.PeerPresent();
            if (present && !m_peerWasPresent)
                SendSession();
            m_peerWasPresent = present;

            const int64_t at = MonotonicMs() - start;
            const int64_t restartsNow = m_schedule.ClockRestarts(at);
            if (restartsNow != restarts) {
                restarts = restartsNow;
                Say("decoder clock restarts from 0");
            }
            // Events go out in the order they fall due, so a status mark sits between
            // the passings around it, as on a real line.
            while (!Done()) {
                const int64_t nextPassing = m_schedule.NextDueMs();
                if (nextStatus <= nextPassing && nextStatus <= at) {
                    nextStatus += statusMs;
                    if (m_link.PeerPresent())
                        Send(StatusMarkRecord(m_options.protocol), "status mark");
                } else if (nextPassing <= at) {
                    SendPassing(m_schedule.TakeNext());
                } else {
                    break;
                }
            }
            if (burstPending && m_link.PeerPresent() && !Done()) {
                burstPending = false;
                SendBurst(at);
            }
        }
        m_link.Finish();
    }

    long long Sent() const { return m_sent; }

private:
    bool Done() const { return m_options.count > 0 && m_sent >= m_options.count; }

    bool Send(const std::string& bytes, const std::string& what)
    {
        std::string problem;
        const bool sent = m_link.Send(bytes, problem);
        if (!sent)
            std::fprintf(stderr, "%s: %s\n", m_program.c_str(), problem.c_str());
        if (sent && !m_options.quiet)
            Say("sent " + what + "  \"" + ReadableBytes(bytes) + "\"");
        return sent;
    }

    void SendSession()
    {
        std::vector<uint32_t> transponders;
        for (int i = 0; i < m_options.schedule.transponders; ++i)
            transponders.push_back(m_options.schedule.firstTransponder + static_cast<uint32_t>(i));
        const std::string records = SessionRecords(m_options.protocol, transponders);
        if (!records.empty())
            Send(records, "session, " + std::to_string(transponders.size()) + " competitors");
    }

    void SendPassing(const DecoderPassing& passing)
    {
        if (!m_link.PeerPresent()) {
            if (!m_options.quiet)
                Say("no bridge, not sent: " + Describe(passing));
            return;
        }
        if (Send(BuildRecord(m_options.protocol, passing), Describe(passing)))
            ++m_sent;
    }

    void SendBurst(int64_t at)
    {
        long long size = m_options.burst;
        if (m_options.count > 0)
            size = std::min(size, m_options.count - m_sent);
        const auto burst = m_schedule.TakeBurst(static_cast<int>(size), at);
        // One write, so the bridge finds the whole burst waiting at once.
        std::string bytes;
        for (const DecoderPassing& passing : burst)
            bytes += BuildRecord(m_options.protocol, passing);
        std::string problem;
        if (!m_link.Send(bytes, problem)) {
            std::fprintf(stderr, "%s: burst: %s\n", m_program.c_str(), problem.c_str());
            return;
        }
        m_sent += static_cast<long long>(burst.size());
        if (m_options.quiet)
            return;
        for (const DecoderPassing& passing : burst)
            Say("sent (burst) " + Describe(passing) + "  \"" + ReadableBytes(BuildRecord(m_options.protocol, passing))
                + "\"");
    }

    const SimOptions& m_options;
    CSimLink& m_link;
    CPassingSchedule m_schedule;
    const std::string m_program;
    long long m_sent = 0;
    bool m_peerWasPresent = false;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::string program = ProgramName(argv[0], "decoder-sim");
    SimOptions options;
    std::string error;
    const bool parsed = ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc), options, error);
    const int answered = AnswerCommandLine(program, parsed, options.help, options.version, error, SimUsage(program));
    if (answered >= 0)
        return answered;
    if (!options.seedGiven)
        options.schedule.seed = static_cast<uint32_t>(time(nullptr)) ^ static_cast<uint32_t>(getpid());

    CSignalPipe signals;
    auto link = options.useCom ? OpenPtySimLink(options.comPort, options.portsDir, error)
                               : OpenTcpSimLink(options.tcpPort, error);
    if (!link) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return 1;
    }

    char summary[256];
    if (options.schedule.rate > 0.0)
        std::snprintf(summary, sizeof summary, "%d transponders from %u, %.3f passings/s",
                      options.schedule.transponders, options.schedule.firstTransponder, options.schedule.rate);
    else
        std::snprintf(summary, sizeof summary, "%d transponders from %u, lap %.3f s +- %.3f s",
                      options.schedule.transponders, options.schedule.firstTransponder, options.schedule.lapSeconds,
                      options.schedule.spreadSeconds);
    Say(program + ": " + ProtocolName(options.protocol) + ", " + summary + ", seed "
        + std::to_string(options.schedule.seed));
    Say(link->Describe());

    CSimulator simulator(options, *link, program);
    simulator.Run(signals);
    link.reset();
    Say(program + ": stopped after " + std::to_string(simulator.Sent()) + " passings");
    return 0;
}
