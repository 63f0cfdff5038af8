// CTcpClient against a loopback listener on a port the kernel picks; the decoder's
// side runs on a peer thread of its own.

#include "links/tcp_client.h"
#include "links/tcp_rules.h"

#include "connect_bound.h"
#include "loopback.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "cable_pair.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#else
#include "platform/windows_api.h"
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using test_support::Socket;
using Listener = test_support::LoopbackListener;
constexpr unsigned kPatienceMs = 10000;

/// The decoder's side: accepts one connection on its own thread and runs `script` on it.
class Peer : public test_support::LoopbackPeer {
public:
    Peer(const Listener& listener, std::function<void(Socket)> script)
        : LoopbackPeer(listener, std::move(script), static_cast<int>(kPatienceMs))
    {
    }
};

// True when the peer's side reads end of stream within the wait.
bool SeesEndOfStream(Socket s)
{
    return test_support::SeesEndOfStream(s, static_cast<int>(kPatienceMs));
}

bool Send(Socket s, const char* bytes)
{
    return test_support::SendAll(s, bytes);
}

TEST(TcpClientTest, ReceivesDataThenSeesAnOrderlyClose)
{
    Listener listener;
    std::promise<void> go;
    Peer peer(listener, [ready = go.get_future().share()](Socket fd) {
        ready.wait();
        ASSERT_TRUE(Send(fd, "AB"));
    });

    CTcpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.PortText().c_str()));
    EXPECT_TRUE(client.IsConnected());

    char byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(client.Receive(&byte, 1, 0), 0);  // nothing sent yet
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));

    go.set_value();
    ASSERT_EQ(client.Receive(&byte, 1, kPatienceMs), 1);
    EXPECT_EQ(byte, 'A');
    ASSERT_EQ(client.Receive(&byte, 1, kPatienceMs), 1);
    EXPECT_EQ(byte, 'B');
    EXPECT_EQ(client.Receive(&byte, 1, kPatienceMs), -1);
    // A lost link leaves the client connected until it is closed.
    EXPECT_TRUE(client.IsConnected());
    client.Close();
    EXPECT_FALSE(client.IsConnected());
}

// The reader's one wait: bytes, the stop request, or its time, whichever comes first; an
// end of the connection wakes it too, and stays reported (the reader must not wait on it
// again at once).
TEST(TcpClientTest, WaitForBytesEndsOnBytesOnTheStopRequestAndOnTheEnd)
{
    Listener listener;
    std::promise<void> send;
    std::promise<void> close;
    Peer peer(listener, [sendNow = send.get_future().share(), closeNow = close.get_future().share()](Socket fd) {
        sendNow.wait();
        ASSERT_TRUE(Send(fd, "AB"));
        closeNow.wait();
    });
    const plat::EventHandle stop = plat::CreateEvent(nullptr, true, false);
    ASSERT_NE(stop, nullptr);

    CTcpClient client;
    EXPECT_EQ(client.WaitForBytes(stop, 0), SourceWait::Unsupported) << "not connected";
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.PortText().c_str()));
    EXPECT_EQ(client.WaitForBytes(stop, 0), SourceWait::Timeout);

    std::thread stopper([stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        plat::SetEvent(stop);
    });
    EXPECT_EQ(client.WaitForBytes(stop, plat::kInfinite), SourceWait::Stopped);
    stopper.join();
    plat::ResetEvent(stop);
    EXPECT_EQ(client.WaitForBytes(stop, 0), SourceWait::Timeout);

    // Each wake is read at once, as the reader reads it: on Windows the wake is spent by
    // the wait, and only the read lets the next one come.
    send.set_value();
    std::string got;
    char bytes[4] = {};
    while (got.size() < 2) {
        ASSERT_EQ(client.WaitForBytes(stop, kPatienceMs), SourceWait::Ready);
        const int n = client.Receive(bytes, sizeof bytes, 0);
        ASSERT_GE(n, 0);
        got.append(bytes, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "AB");
    EXPECT_EQ(client.WaitForBytes(stop, 0), SourceWait::Timeout) << "nothing more waiting";

    close.set_value();
    ASSERT_EQ(client.WaitForBytes(stop, kPatienceMs), SourceWait::Ready);
    EXPECT_EQ(client.Receive(bytes, sizeof bytes, 0), -1);
    plat::CloseEvent(stop);
}

TEST(TcpClientTest, ResetConnectionReadsAsLost)
{
    Listener listener;
    Peer peer(listener, [](Socket fd) { test_support::ResetOnClose(fd); });

    CTcpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.PortText().c_str()));
    char byte = 0;
    EXPECT_EQ(client.Receive(&byte, 1, kPatienceMs), -1);
}

// A decoder that resets the connection the moment it accepts it was reached: the
// start succeeds and the first read reports the link lost, whether the reset arrives
// before or after the connect is seen to finish (a busy machine makes it arrive before).
TEST(TcpClientTest, ResetRightAfterAcceptIsALostLinkNotAFailedConnect)
{
    Listener listener;
    for (int round = 0; round < 200; ++round) {
        Peer peer(listener, [](Socket fd) { test_support::ResetOnClose(fd); });
        CTcpClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", listener.PortText().c_str())) << "round " << round;
        char byte = 0;
        ASSERT_EQ(client.Receive(&byte, 1, kPatienceMs), -1) << "round " << round;
        client.Close();
    }
}

TEST(TcpClientTest, PortTextIsReadLikeAtoiAndKeptTo16Bits)
{
    Listener listener;
    const std::string port = listener.PortText();
    const std::string cases[] = {port, "  " + port + "abc", "+" + port, std::to_string(listener.Port() + 65536)};
    for (const std::string& text : cases) {
        std::promise<void> accepted;
        Peer peer(listener, [&accepted](Socket) { accepted.set_value(); });
        CTcpClient client;
        EXPECT_TRUE(client.Connect("127.0.0.1", text.c_str())) << '"' << text << '"';
        if (client.IsConnected())
            accepted.get_future().wait();
    }
}

TEST(TcpClientTest, SecondConnectIsRefusedWhileTheFirstKeepsWorking)
{
    Listener listener;
    std::promise<void> go;
    Peer peer(listener, [ready = go.get_future().share()](Socket fd) {
        ready.wait();
        ASSERT_TRUE(Send(fd, "x"));
        SeesEndOfStream(fd);
    });

    CTcpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.PortText().c_str()));
    EXPECT_FALSE(client.Connect("127.0.0.1", listener.PortText().c_str()));
    EXPECT_TRUE(client.IsConnected());

    go.set_value();
    char byte = 0;
    ASSERT_EQ(client.Receive(&byte, 1, kPatienceMs), 1);
    EXPECT_EQ(byte, 'x');
    client.Close();
}

TEST(TcpClientTest, HostNamesAndMalformedAddressesAreRefusedWithoutLookup)
{
    Listener listener;
    const std::string port = listener.PortText();
    // Each would reach the listener if read as a name or in inet_aton's loose forms.
    for (const char* host : {"localhost", "127.1", "0x7f.0.0.1", "127.000.000.001", " 127.0.0.1", "127.0.0.1 ", "",
                             "256.0.0.1", "127.0.0.1.5"}) {
        CTcpClient client;
        EXPECT_FALSE(client.Connect(host, port.c_str())) << '"' << host << '"';
        EXPECT_FALSE(client.IsConnected());
    }
    CTcpClient client;
    EXPECT_FALSE(client.Connect(nullptr, port.c_str()));
    EXPECT_FALSE(client.Connect("127.0.0.1", nullptr));
    EXPECT_EQ(listener.Accept(200), test_support::kNoSocket);
}

// The address rule both platforms share: strict dotted quads, read as the
// decimal numbers they show.
TEST(TcpRulesTest, DottedQuadsAreReadAsTheyShowAndEverythingElseIsRefused)
{
    const struct {
        const char* text;
        std::uint32_t address;
    } accepted[] = {{"127.0.0.1", 0x7F000001u},
                    {"192.168.1.20", 0xC0A80114u},
                    {"0.0.0.1", 1u},
                    {"255.255.255.254", 0xFFFFFFFEu},
                    {"10.0.200.9", 0x0A00C809u}};
    for (const auto& c : accepted) {
        std::uint32_t address = 0;
        EXPECT_TRUE(ParseDecoderAddress(c.text, address)) << c.text;
        EXPECT_EQ(address, c.address) << c.text;
    }
    for (const char* text : std::initializer_list<const char*>{
             "0.0.0.0", "255.255.255.255", "1.2.3", "1.2.3.4.", ".1.2.3.4", "1..2.3", "1.2.3.04", "1.2.3.0004",
             "1.2.3.256", "1.2.3.-4", "1.2.3.+4", "1.2.3.4x", "0x1.2.3.4", "1.2.3.1000", nullptr}) {
        std::uint32_t address = 42;
        EXPECT_FALSE(ParseDecoderAddress(text, address)) << (text ? text : "(null)");
        EXPECT_EQ(address, 42u);
    }
}

// "0.0.0.0" is what an address that was never set reads as; Linux would take it for
// this machine and reach whatever listens there on the port. Neither it nor the
// broadcast address gets as far as a connect.
TEST(TcpClientTest, UnsetAndBroadcastAddressesAreRefusedAtOnceWithoutAConnect)
{
    Listener listener;
    const std::string port = listener.PortText();
#ifndef _WIN32
    {
        // What a plain connect to 0.0.0.0 does here: it reaches the loopback listener.
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(listener.Port());
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(::connect(probe, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)), 0);
        const Socket accepted = listener.Accept(static_cast<int>(kPatienceMs));
        ASSERT_NE(accepted, test_support::kNoSocket);
        test_support::CloseSocket(accepted);
        ::close(probe);
    }
#endif
    for (const char* host : {"0.0.0.0", "255.255.255.255"}) {
        CTcpClient client;
        const auto start = Clock::now();
        EXPECT_FALSE(client.Connect(host, port.c_str())) << host;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << host;
        EXPECT_FALSE(client.IsConnected());
    }
    EXPECT_EQ(listener.Accept(300), test_support::kNoSocket) << "a refused address must not reach the listener";
}

/// A loopback listener that answers no new connection: its backlog is full and it
/// never accepts, so the system drops every further SYN, as an address that never
/// answers does. (Windows itself answers a full backlog with a reset; under Wine the
/// Linux stack below drops the SYN.)
class FullListener {
public:
    FullListener() : m_listener(true, 0)
    {
        // Connections that complete and sit in the backlog until it is full.
        for (int i = 0; i < 2; ++i)
            m_fillers.push_back(test_support::ConnectLoopback(m_listener.Port(), false));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~FullListener()
    {
        for (const Socket s : m_fillers)
            test_support::CloseSocket(s);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    std::string PortText() const { return m_listener.PortText(); }

private:
    Listener m_listener;
    std::vector<Socket> m_fillers;
};

using test_support::ConnectBound;

// Without a bound of its own the connect waits for the kernel's SYN retries (over two
// minutes). The bound is shortened here so the test does not wait 21 s; the real
// bound's test below is run by hand.
TEST(TcpClientTest, ConnectToAnAddressThatNeverAnswersEndsAtTheBound)
{
    FullListener silent;
    const ConnectBound bound(600);
    CTcpClient client;
    const auto start = Clock::now();
    EXPECT_FALSE(client.Connect("127.0.0.1", silent.PortText().c_str()));
    const auto took = Clock::now() - start;
    EXPECT_FALSE(client.IsConnected());
    EXPECT_GE(took, std::chrono::milliseconds(550));
    EXPECT_LT(took, std::chrono::seconds(10));

    // The bound is per connect, and a listener that answers still connects under it.
    Listener listener;
    Peer peer(listener, [](Socket) {});
    EXPECT_TRUE(client.Connect("127.0.0.1", listener.PortText().c_str()));
}

// A connect that reached its bound says so, however much of its last wait was left over:
// a wait that ended a fraction of a millisecond before the deadline made the next look
// find no whole millisecond left while the clock had not reached the deadline, and the
// operator read the system's last word instead ("success", "Operation now in progress").
// Each try lands anywhere in that fraction, so there are several.
TEST(TcpClientTest, ConnectThatReachesItsBoundSaysNoAnswer)
{
    FullListener silent;
    const ConnectBound bound(150);
    for (const bool asked : {false, true}) {
        for (int n = 0; n < 8; ++n) {
            CTcpClient client;
            const std::string port = silent.PortText();
            EXPECT_FALSE(asked ? client.Connect("127.0.0.1", port.c_str(), 1, [] { return false; })
                               : client.Connect("127.0.0.1", port.c_str()));
            EXPECT_EQ(client.LastFailure(), "no answer within 1 s") << (asked ? "asked" : "not asked") << ", try " << n;
            EXPECT_EQ(client.LastFailureCause().cause, LinkCause::NoAnswer);
        }
    }
}

// A connect waiting for an address that never answers ends as soon as its caller gives
// up, at any moment of the 21 s bound, and a caller that gives up before the connect
// has begun waiting gets no connection at all.
TEST(TcpClientTest, ConnectEndsWhenTheCallerGivesUp)
{
    FullListener silent;
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        stop.store(true);
    });
    CTcpClient client;
    const auto start = Clock::now();
    EXPECT_FALSE(client.Connect("127.0.0.1", silent.PortText().c_str(), 1, [&] { return stop.load(); }));
    const auto took = Clock::now() - start;
    stopper.join();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_GE(took, std::chrono::milliseconds(650));
    EXPECT_LT(took, std::chrono::milliseconds(700 + 500));

    int asked = 0;
    EXPECT_FALSE(client.Connect("127.0.0.1", silent.PortText().c_str(), 1, [&] { return ++asked > 0; }));
    EXPECT_EQ(asked, 1);

    // Asked, and never giving up: a listener that answers still connects.
    Listener listener;
    Peer peer(listener, [](Socket) {});
    EXPECT_TRUE(client.Connect("127.0.0.1", listener.PortText().c_str(), 1, [] { return false; }));
}

// Takes the full 21 s: run with --gtest_also_run_disabled_tests.
TEST(TcpClientTest, DISABLED_RealConnectBoundIs21Seconds)
{
    FullListener silent;
    CTcpClient client;
    const auto start = Clock::now();
    EXPECT_FALSE(client.Connect("127.0.0.1", silent.PortText().c_str()));
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    RecordProperty("connect_ms", static_cast<int>(tookMs));
    std::printf("connect gave up after %lld ms\n", static_cast<long long>(tookMs));
    EXPECT_GE(tookMs, 20900);
    EXPECT_LT(tookMs, 23000);
}

TEST(TcpClientTest, RefusedConnectionFails)
{
    const Listener bound(false);  // holds the port without listening
    CTcpClient client;
    EXPECT_FALSE(client.Connect("127.0.0.1", bound.PortText().c_str()));
    EXPECT_FALSE(client.IsConnected());
}

TEST(TcpClientTest, ReceiveWithSizeZeroOrNoBufferLeavesTheDataWaiting)
{
    Listener listener;
    std::promise<void> sent;
    Peer peer(listener, [&sent](Socket fd) {
        ASSERT_TRUE(Send(fd, "A"));
        sent.set_value();
        SeesEndOfStream(fd);
    });

    CTcpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.PortText().c_str()));
    sent.get_future().wait();
    char byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(client.Receive(&byte, 0, kPatienceMs), 0);
    EXPECT_EQ(client.Receive(nullptr, 1, kPatienceMs), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(client.Receive(&byte, 1, kPatienceMs), 1);
    EXPECT_EQ(byte, 'A');
    client.Close();
}

TEST(TcpClientTest, ClientThatIsNotConnectedReceivesNothing)
{
    CTcpClient client;
    char byte = 0;
    EXPECT_EQ(client.Receive(&byte, 1, 0), 0);
    EXPECT_EQ(client.Receive(&byte, 1, 50), 0);
    client.Close();
    EXPECT_FALSE(client.IsConnected());
}

TEST(TcpClientTest, CloseTwiceAndTheDestructorEndTheConnection)
{
    Listener listener;
    {
        std::promise<bool> ended;
        Peer peer(listener, [&ended](Socket fd) { ended.set_value(SeesEndOfStream(fd)); });
        CTcpClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", listener.PortText().c_str()));
        client.Close();
        client.Close();
        EXPECT_FALSE(client.IsConnected());
        EXPECT_TRUE(ended.get_future().get());
    }
    {
        std::promise<bool> ended;
        Peer peer(listener, [&ended](Socket fd) { ended.set_value(SeesEndOfStream(fd)); });
        {
            CTcpClient client;
            ASSERT_TRUE(client.Connect("127.0.0.1", listener.PortText().c_str()));
        }
        EXPECT_TRUE(ended.get_future().get());
    }
}

#ifndef _WIN32
// Windows' socket sets hold handles, not numbers below a limit.
TEST(TcpClientTest, SocketNumberAboveFdSetSizeWorks)
{
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t wanted = FD_SETSIZE + 64;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        GTEST_SKIP() << "descriptor limit " << limit.rlim_max << " is too low";
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    Listener listener;
    std::promise<void> go;
    Peer peer(listener, [ready = go.get_future().share()](Socket fd) {
        ready.wait();
        ASSERT_TRUE(Send(fd, "F"));
        SeesEndOfStream(fd);
    });

    // Every number below FD_SETSIZE taken, so the client's socket lands above it.
    std::vector<int> fillers;
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
        if (fd >= FD_SETSIZE)
            break;
    }

    CTcpClient client;
    const bool connected = client.Connect("127.0.0.1", listener.PortText().c_str());
    go.set_value();
    char byte = 0;
    EXPECT_TRUE(connected);
    EXPECT_EQ(client.Receive(&byte, 1, kPatienceMs), 1);
    EXPECT_EQ(byte, 'F');
    client.Close();
    for (const int fd : fillers)
        ::close(fd);
}

// A decoder that loses its power leaves its connection open: no close, no reset, just
// nothing more. The client's keepalive finds it (here asked after 1 s, every second,
// twice, where a run asks after 5 s, every 2 s, ten times); the peer is a real one on
// the far side of a veth cable whose far end is taken down.
TEST(TcpClientKeepAlive, APeerThatVanishesWithoutClosingIsFoundLost)
{
    REQUIRE_CABLE_PAIR(cable);
    int port = 0;
    const int listener = cable.ListenFar(port);
    ASSERT_GE(listener, 0);
    CTcpClient client;
    client.SetKeepAlive({1, 1, 2});
    {
        const test_support::CablePair::Near near(cable);
        ASSERT_TRUE(near.Entered());
        ASSERT_TRUE(client.Connect(test_support::CablePair::kFarAddress, std::to_string(port).c_str()))
            << client.LastFailure();
    }
    const int peer = test_support::CablePair::Accept(listener, static_cast<int>(kPatienceMs));
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::send(peer, "#", 1, MSG_NOSIGNAL), 1);
    char byte = 0;
    ASSERT_EQ(client.Receive(&byte, 1, kPatienceMs), 1);

    ASSERT_TRUE(cable.PullCable());
    // A link that only falls silent reads as nothing waiting until the probes give up.
    EXPECT_EQ(client.Receive(&byte, 1, 0), 0);
    int got = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while ((got = client.Receive(&byte, 1, 200)) == 0 && Clock::now() < deadline) {}
    EXPECT_EQ(got, -1) << "the vanished peer was not noticed";
    EXPECT_EQ(client.LastLoss().cause, LinkCause::Vanished);
    EXPECT_EQ(client.LastLoss().strReason, "Connection timed out");
    ::close(peer);
    ::close(listener);
}
#endif

}  // namespace
