// Each tool run as the built program, talked to through a real pty or socket.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bridge_grammar.h"
#include "child_process.h"
#include "tests/support/read_until.h"

namespace {

constexpr int kDeadlineMs = 20000;

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// The device a COM link names, once the tool has made it.
std::string WaitForLink(const std::string& link)
{
    const long long deadline = NowMs() + kDeadlineMs;
    while (NowMs() < deadline) {
        char target[256] = {};
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0)
            return std::string(target, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0 || errno != ENOENT;
}

/// Reads from `fd` until `enough` says so, the other side goes away, or the deadline.
template <typename Enough>
std::string ReadUntil(int fd, Enough enough)
{
    return test_support::ReadUntil(
        [fd](int waitMs) {
            pollfd p{fd, POLLIN, 0};
            return poll(&p, 1, waitMs) > 0;
        },
        [fd](char* chunk, std::size_t size) { return read(fd, chunk, size); }, enough, kDeadlineMs);
}

void WriteAndClose(const std::string& device, const std::string& bytes)
{
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << device;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

std::string Record(const std::string& digits)
{
    return "\x02" + digits + "\x03";
}

TEST(DecoderSimProgram, ServesTranx25RecordsOnAPtyAndRemovesItsLink)
{
    CTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    CChildProcess sim;
    ASSERT_TRUE(sim.Start({DECODER_SIM_PATH,
                           "--protocol",
                           "tranx25",
                           "--com",
                           "31",
                           "--ports-dir",
                           dir.Path(),
                           "--transponders",
                           "2",
                           "--first",
                           "1234",
                           "--lap",
                           "0.3",
                           "--spread",
                           "0",
                           "--status",
                           "0.2",
                           "--count",
                           "3",
                           "--seed",
                           "7"}));
    const std::string link = dir.Path() + "/COM31";
    const std::string device = WaitForLink(link);
    ASSERT_FALSE(device.empty());

    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << device;
    const std::string bytes =
        ReadUntil(fd, [](const std::string& b) { return DecodeTranx25Stream(b).passings.size() >= 3; });
    close(fd);

    const GrammarResult decoded = DecodeTranx25Stream(bytes);
    ASSERT_EQ(decoded.passings.size(), 3u) << bytes;
    // Two transponders a lap of 0.3 s apart: one passing every 0.15 s, in turn.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_NE(decoded.passings[i].transponder, decoded.passings[i - 1].transponder);
        EXPECT_NEAR(decoded.passings[i].seconds - decoded.passings[i - 1].seconds, 0.15, 1e-9);
    }
    for (const GrammarPassing& passing : decoded.passings)
        EXPECT_TRUE(passing.transponder == 1234 || passing.transponder == 1235);
    // A status mark every 0.2 s falls inside the 0.3 s the three passings span.
    EXPECT_GE(decoded.statusMarks, 1);

    EXPECT_EQ(sim.Wait(kDeadlineMs), 0);
    EXPECT_FALSE(Exists(link));
    const auto& lines = sim.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("sent transponder 123") == 0 && line.find("  time ") != std::string::npos;
    }));
}

TEST(DecoderSimProgram, TakesTheBridgeBackAfterItDropsAndStopsOnSigterm)
{
    CChildProcess sim;
    ASSERT_TRUE(sim.Start({DECODER_SIM_PATH, "--protocol", "tranx2", "--tcp", "0", "--rate", "20", "--transponders",
                           "1", "--first", "1234", "--status", "0"}));
    std::string listening;
    ASSERT_TRUE(sim.WaitForLine("listening on 127.0.0.1:", kDeadlineMs, &listening));
    const int port = std::stoi(listening.substr(listening.rfind(':') + 1));

    auto oneRecord = [port]() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        std::string bytes = ReadUntil(fd, [](const std::string& b) { return b.find("\r\n") != std::string::npos; });
        close(fd);
        return bytes;
    };
    const std::string first = oneRecord();
    const std::string second = oneRecord();

    for (const std::string& bytes : {first, second}) {
        ASSERT_GE(bytes.size(), 25u) << bytes;
        EXPECT_EQ(bytes[0], '$');
        EXPECT_EQ(bytes.substr(5, 6), "0004D2");
        const GrammarResult decoded = DecodeTranx2Stream(bytes);
        ASSERT_GE(decoded.passings.size(), 1u);
        EXPECT_EQ(decoded.passings[0].transponder, 1234u);
    }
    EXPECT_GT(DecodeTranx2Stream(second).passings[0].seconds, DecodeTranx2Stream(first).passings[0].seconds);

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(kDeadlineMs), 0);
    const auto& lines = sim.Lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("bridge connected") == 0; }),
        2);
}

TEST(TxMonitorProgram, PrintsRecordsAcrossReopensAndFlagsGarbage)
{
    CTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    CChildProcess monitor;
    ASSERT_TRUE(
        monitor.Start({TX_MONITOR_PATH, "--com", "32", "--ports-dir", dir.Path(), "--count", "5", "--timeout", "60"}));
    const std::string link = dir.Path() + "/COM32";
    const std::string device = WaitForLink(link);
    ASSERT_FALSE(device.empty());

    // The bridge opens and closes its port with every run; the monitor stays.
    WriteAndClose(device, Record("0001234"
                                 "1012500"));
    WriteAndClose(device, Record("0001234"
                                 "10005000")
                              + "xy"
                              + Record("0000042"
                                       "0599990"));
    WriteAndClose(device, Record("0000042"
                                 "0000000"));

    std::string line;
    for (const char* expected : {"transponder 0001234  lap 1:01.2500", "transponder 0001234  lap 10:00.5000",
                                 "MALFORMED: garbage between records: 78 79", "transponder 0000042  lap 0:59.9990",
                                 "transponder 0000042  lap 0:00.0000"}) {
        ASSERT_TRUE(monitor.ReadLine(line, kDeadlineMs)) << "waiting for " << expected;
        EXPECT_EQ(line, expected);
    }
    EXPECT_EQ(monitor.Wait(kDeadlineMs), 3);
    EXPECT_FALSE(Exists(link));
}

}  // namespace
