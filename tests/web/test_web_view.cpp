// The web view served on loopback, its requests written and its answers read as bytes,
// fed by a real journal as the bridge feeds it.

#include <gtest/gtest.h>

#include "web/web_view.h"

#include "core/journal_rig.h"
#include "loopback_sockets.h"
#include "tests/support/read_until.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace test_support;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 15000;

/// A run's settings whose WebListen says `listen`.
RunSettings ListenAt(const std::string& listen)
{
    RunSettings settings;
    settings.strWebListen = listen;
    return settings;
}
const std::string kRecord = "\x02"
                            "00012340000000"
                            "\x03";

struct Answer {
    int status = 0;
    std::string head;
    std::string body;
    bool Has(const std::string& header, const std::string& value) const
    {
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string name = header;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::size_t at = lower.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return false;
        const std::size_t from = at + 4 + name.size();
        return head.substr(from, head.find("\r\n", from) - from).find(value) != std::string::npos;
    }
};

Answer ParseAnswer(const std::string& raw)
{
    Answer answer;
    const std::size_t end = raw.find("\r\n\r\n");
    answer.head = raw.substr(0, end == std::string::npos ? raw.size() : end);
    if (end != std::string::npos)
        answer.body = raw.substr(end + 4);
    if (raw.compare(0, 9, "HTTP/1.1 ") == 0)
        answer.status = std::atoi(raw.c_str() + 9);
    return answer;
}

/// Reads what `s` sends until `done` says enough, the stream ends, or the wait is over.
template <typename Done>
std::string ReadUntil(Socket s, Done done, int waitMs = kWaitMs)
{
    return test_support::ReadUntil([s](int ms) { return Readable(s, ms); },
                                   [s](char* buffer, std::size_t size) { return ReceiveSome(s, buffer, size); }, done,
                                   waitMs);
}

/// One request on a connection of its own, read to the connection's end.
Answer Exchange(std::uint16_t port, const std::string& request)
{
    const Socket s = ConnectLoopback(port);
    if (s == kNoSocket)
        return {};
    SendAll(s, request);
    const std::string raw = ReadUntil(s, [](const std::string&) { return false; });
    CloseSocket(s);
    return ParseAnswer(raw);
}

Answer Get(std::uint16_t port, const std::string& path, const std::string& method = "GET")
{
    return Exchange(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

/// A stream of /events, its answer's head read.
Socket OpenEvents(std::uint16_t port, std::string* got = nullptr)
{
    const Socket s = ConnectLoopback(port);
    if (s == kNoSocket)
        return s;
    SendAll(s, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
    const std::string text = ReadUntil(s, [](const std::string& t) {
        const std::size_t picture = t.find("event: picture");
        return (picture != std::string::npos && t.find("\n\n", picture) != std::string::npos)
               || (t.find("\r\n\r\n") != std::string::npos && t.find(" 503 ") != std::string::npos);
    });
    if (got != nullptr)
        *got = text;
    return s;
}

/// The server closes the connection within the wait (in order, or with a reset after
/// what it refused); what it sent before is read and dropped.
bool Ends(Socket s)
{
    const auto until = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (Clock::now() < until) {
        if (!Readable(s, 50))
            continue;
        char buffer[16384];
        if (ReceiveSome(s, buffer, sizeof buffer) <= 0)
            return true;
    }
    return false;
}

class WebViewTest : public ::testing::Test {
protected:
    WebViewTest() : m_journal(Options()), m_view("9.8.7.6")
    {
        m_journal.AddListener(&m_view.JournalListener());
        m_view.SetJournal(&m_journal);
    }
    ~WebViewTest() override
    {
        m_view.StopServing();
        m_journal.RemoveListener(&m_view.JournalListener());
    }

    RunJournalOptions Options()
    {
        RunJournalOptions options = journalrig::FolderOptions(m_folder.Path().u8string());
        options.version = "9.8.7.6";
        return options;
    }

    /// Serves on a free loopback port; its number.
    std::uint16_t Serve()
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::uint16_t port = 0;
            {
                const LoopbackListener probe;
                port = probe.Port();
            }
            if (m_view.Listen(ListenAt("127.0.0.1:" + std::to_string(port))).empty())
                return port;
        }
        ADD_FAILURE() << "no free port to serve on";
        return 0;
    }

    void StartRun(const std::string& transmitter = "COM9 (/dev/ttyS8)")
    {
        m_journal.RunStart("transmitter " + transmitter
                           + "; link Network; protocol AMB Tranx-2/Compatibility; decoder 127.0.0.1:5100");
        m_journal.LinkMade("127.0.0.1:5100");
        ASSERT_TRUE(m_journal.Flush());
    }

    void Passing(unsigned long number, unsigned transponder = 1234)
    {
        m_journal.Passing(number, transponder, 1.135 * number, number > 2 ? 2.27 : 0.0, kRecord);
    }

    journalrig::TempDir m_folder;
    CRunJournal m_journal;
    CWebView m_view;
};

TEST_F(WebViewTest, EveryRouteAnswersWithItsTypeAndTheSafetyHeaders)
{
    const std::uint16_t port = Serve();
    StartRun();
    Passing(1);
    m_journal.RecordSent(1, kRecord);
    ASSERT_TRUE(m_journal.Flush());
    std::string file;
    {
        const std::string path = m_journal.FilePath();
        ASSERT_FALSE(path.empty());
        std::ifstream in(fs::u8path(path), std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    const struct {
        const char* path;
        int status;
        const char* type;
        std::string body;
    } routes[] = {
        {"/", 200, "text/html; charset=utf-8", "<title>VavizodudOd</title>"},
        {"/page.js", 200, "text/javascript", "new EventSource(\"/events\")"},
        {"/page.css", 200, "text/css", "--frame: #ffdd00"},
        {"/status.json", 200, "application/json", "\"transponder\":1234"},
        {"/journal/today.tsv", 200, "text/tab-separated-values; charset=utf-8", file},
        {"/nothing-here", 404, "text/plain", "Not found"},
        {"/page.jsx", 404, "text/plain", "Not found"},
        {"/status.json/", 404, "text/plain", "Not found"},
    };
    for (const auto& route : routes) {
        const Answer answer = Get(port, route.path);
        EXPECT_EQ(answer.status, route.status) << route.path;
        EXPECT_TRUE(answer.Has("Content-Type", route.type)) << route.path << "\n" << answer.head;
        EXPECT_NE(answer.body.find(route.body), std::string::npos) << route.path;
        EXPECT_TRUE(answer.Has("Cache-Control", "no-store")) << route.path;
        EXPECT_TRUE(answer.Has("X-Content-Type-Options", "nosniff")) << route.path;
        EXPECT_TRUE(answer.Has("Content-Security-Policy", "default-src 'none'; script-src 'self'")) << route.path;
        EXPECT_TRUE(answer.Has("X-Frame-Options", "DENY")) << route.path;
    }
    EXPECT_EQ(Get(port, "/journal/today.tsv").body, file) << "the day file as it is on disk";
    EXPECT_TRUE(Get(port, "/journal/today.tsv").Has("Content-Disposition", "journal-"));

    const Answer head = Get(port, "/", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_TRUE(head.Has("Content-Length", std::to_string(Get(port, "/").body.size())));

    // The status names the program, the run and what it is set to.
    const std::string status = Get(port, "/status.json").body;
    for (const char* part : {"\"version\":\"9.8.7.6\"", "\"running\":true", "\"transmitter\":\"COM9 (/dev/ttyS8)\"",
                             "\"decoder\":\"127.0.0.1:5100\"", "\"protocol\":\"AMB Tranx-2/Compatibility\"",
                             "\"display\":\"\\u003cSTX\\u003e00012340000000\\u003cETX\\u003e\"", "\"sent\":true",
                             "\"recordsSent\":1", "\"queued\":0", "\"started\":\"20"})
        EXPECT_NE(status.find(part), std::string::npos) << part << "\n" << status;
}

// A decoder ridden out: the page says the bridge is trying again, with the last try's
// line, and the link up again once it is back; the display line's return with how long it
// was away.
TEST_F(WebViewTest, TheLinkTriedAgainAndBackAsTheJournalSaysIt)
{
    const std::uint16_t port = Serve();
    StartRun();
    const std::string retry = "decoder 127.0.0.1:5100: connection refused (try 1). Check that the decoder is switched "
                              "on and listens on port 5100; the next try in 2 s.";
    m_journal.LinkLost("127.0.0.1:5100: the decoder closed the connection; trying it again");
    m_journal.Retry(retry);
    ASSERT_TRUE(m_journal.Flush());
    std::string status = Get(port, "/status.json").body;
    EXPECT_NE(status.find("\"decoderLink\":{\"state\":\"trying again\",\"detail\":\"" + retry + "\"}"),
              std::string::npos)
        << status;

    m_journal.LinkBack("127.0.0.1:5100: back after 3.0 s and 2 tries");
    m_journal.LineBack("COM9 (/dev/ttyS8): back after 2.4 s gone; 4 records waited for it");
    ASSERT_TRUE(m_journal.Flush());
    status = Get(port, "/status.json").body;
    for (const char* part :
         {"\"decoderLink\":{\"state\":\"up\",\"detail\":\"127.0.0.1:5100: back after 3.0 s and 2 tries\"}",
          "\"displayLine\":{\"state\":\"takes records\",\"detail\":\"COM9 (/dev/ttyS8): back after 2.4 s gone; 4 "
          "records waited for it\"}"})
        EXPECT_NE(status.find(part), std::string::npos) << part << "\n" << status;
}

TEST_F(WebViewTest, OnlyGetAndHeadAreTaken)
{
    const std::uint16_t port = Serve();
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE"}) {
        for (const char* path : {"/", "/status.json", "/events", "/elsewhere"}) {
            const Answer answer = Exchange(port, std::string(method) + " " + path
                                                     + " HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                                                       "Connection: close\r\n\r\n{}");
            EXPECT_EQ(answer.status, 405) << method << " " << path;
            EXPECT_TRUE(answer.Has("Allow", "GET, HEAD")) << method << " " << path;
            EXPECT_TRUE(answer.Has("Cache-Control", "no-store")) << method << " " << path;
        }
    }
    // A method nobody knows is not a request at all.
    EXPECT_EQ(Exchange(port, "BREW / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").status, 400);
}

TEST_F(WebViewTest, OutsideTextGoesOutEscaped)
{
    const std::uint16_t port = Serve();
    // A device's name is the system's, and may hold anything a file name can.
    StartRun("COM9 (/tmp/<script>alert(1)</script>\xff\x01/COM9)");
    const std::string status = Get(port, "/status.json").body;
    EXPECT_NE(status.find("\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\\ufffd\\u0001"), std::string::npos)
        << status;
    EXPECT_EQ(status.find('<'), std::string::npos);
    EXPECT_EQ(status.find('\x01'), std::string::npos);
    EXPECT_EQ(status.find('\xff'), std::string::npos);
}

TEST_F(WebViewTest, AStreamShowsThePictureThenEachPassingAsItComes)
{
    const std::uint16_t port = Serve();
    StartRun();
    Passing(1);
    ASSERT_TRUE(m_journal.Flush());
    std::string got;
    const Socket s = OpenEvents(port, &got);
    ASSERT_NE(s, kNoSocket);
    EXPECT_NE(got.find("200 OK"), std::string::npos);
    EXPECT_NE(got.find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_NE(got.find("retry: 3000"), std::string::npos);
    EXPECT_NE(got.find("\"record\":1,"), std::string::npos);

    Passing(2, 4242);
    m_journal.RecordSent(1, kRecord);
    got = ReadUntil(s, [](const std::string& t) { return t.find("\"transponder\":4242") != std::string::npos; });
    EXPECT_NE(got.find("event: change"), std::string::npos) << got;
    EXPECT_EQ(got.find("\"record\":1,"), std::string::npos) << "a change carries only the new passings";

    // A new run starts the list afresh.
    m_journal.RunStop(2, 1, 1);
    StartRun();
    got = ReadUntil(s, [](const std::string& t) { return t.find("event: picture") != std::string::npos; });
    EXPECT_NE(got.find("\"number\":2"), std::string::npos);

    // Stopping ends the stream at once.
    m_view.StopServing();
    EXPECT_TRUE(Ends(s));
    CloseSocket(s);
}

// A short lap is a row of its own, marked, waiting for no record, and counted apart from
// the passings; a stream that has the passing before it is sent the short lap alone.
TEST_F(WebViewTest, AShortLapIsARowOfItsOwnAndCounted)
{
    const std::uint16_t port = Serve();
    StartRun();
    Passing(1);
    ASSERT_TRUE(m_journal.Flush());
    const Socket s = OpenEvents(port);
    ASSERT_NE(s, kNoSocket);

    m_journal.ShortLap(1234, 1.335, 0.0, "1234: lap 0.000 s below the minimum lap of 1.000 s: not sent");
    const std::string got =
        ReadUntil(s, [](const std::string& t) { return t.find("\"shortLap\":true") != std::string::npos; });
    EXPECT_NE(got.find("event: change"), std::string::npos) << got;
    EXPECT_NE(got.find("\"record\":null"), std::string::npos) << got;
    EXPECT_EQ(got.find("\"record\":1,"), std::string::npos) << "the passing before it was sent again";
    CloseSocket(s);

    const Answer status = Get(port, "/status.json");
    EXPECT_NE(status.body.find("\"passings\":1,"), std::string::npos) << status.body;
    EXPECT_NE(status.body.find("\"queued\":1,"), std::string::npos) << "a short lap waits for nothing";
    EXPECT_NE(status.body.find("\"shortLaps\":1,"), std::string::npos) << status.body;
    EXPECT_NE(status.body.find("\"sent\":false,\"shortLap\":true"), std::string::npos) << status.body;
}

TEST_F(WebViewTest, SixteenPagesWatchAndTheSeventeenthIsToldToWait)
{
    const std::uint16_t port = Serve();
    std::vector<Socket> streams;
    for (std::size_t i = 0; i < CWebView::kMaxEventStreams; ++i) {
        std::string got;
        streams.push_back(OpenEvents(port, &got));
        ASSERT_NE(got.find("event: picture"), std::string::npos) << "stream " << i + 1 << ":\n" << got;
    }
    std::string got;
    const Socket refused = OpenEvents(port, &got);
    EXPECT_NE(got.find("HTTP/1.1 503"), std::string::npos) << got;
    EXPECT_NE(got.find("Retry-After: 10"), std::string::npos);
    CloseSocket(refused);
    // The rest of the page is still served meanwhile.
    EXPECT_EQ(Get(port, "/status.json").status, 200);

    // A page that goes away leaves its place to the next.
    CloseSocket(streams.back());
    streams.pop_back();
    bool taken = false;
    for (const auto until = Clock::now() + std::chrono::milliseconds(kWaitMs); !taken && Clock::now() < until;) {
        const Socket next = OpenEvents(port, &got);
        taken = got.find("event: picture") != std::string::npos;
        CloseSocket(next);
        if (!taken)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(taken);
    for (const Socket s : streams)
        CloseSocket(s);
}

TEST_F(WebViewTest, RequestsBeyondTheirBoundAreRefusedAndTheServerGoesOn)
{
    const std::uint16_t port = Serve();
    const Answer longLine = Exchange(port, "GET /" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(longLine.status, 414) << longLine.head;
    std::string headers = "GET / HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 200; ++i)
        headers += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'b') + "\r\n";
    const Answer manyHeaders = Exchange(port, headers + "\r\n");
    EXPECT_EQ(manyHeaders.status, 400) << manyHeaders.head;
    // A request that never ends: cut off, the connection closed.
    const Socket endless = ConnectLoopback(port);
    std::string flood = "GET / HTTP/1.1\r\nHost: x\r\nX-Endless: ";
    flood += std::string(1024 * 1024, 'c');
    SendAll(endless, flood);
    EXPECT_TRUE(Ends(endless));
    CloseSocket(endless);

    EXPECT_EQ(Get(port, "/").status, 200);
}

TEST_F(WebViewTest, APageThatNeverReadsHoldsUpNeitherTheJournalNorOtherPages)
{
    const std::uint16_t port = Serve();
    StartRun();
    const Socket stalled = ConnectLoopback(port);
    ASSERT_NE(stalled, kNoSocket);
    SendAll(stalled, "GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    // Thousands of passings while the page takes nothing: the journal hands each one on
    // and goes on, whatever the page's stream does meanwhile.
    for (unsigned long n = 1; n <= 20000; ++n) {
        Passing(n, 1000 + static_cast<unsigned>(n % 50));
        m_journal.RecordSent(n, kRecord);
        if (n % 1000 == 0) {
            ASSERT_TRUE(m_journal.Flush(kWaitMs)) << "the journal waited at passing " << n;
        }
    }
    ASSERT_TRUE(m_journal.Flush(kWaitMs));
    const Answer status = Get(port, "/status.json");
    EXPECT_EQ(status.status, 200);
    EXPECT_NE(status.body.find("\"passings\":20000"), std::string::npos);
    EXPECT_NE(status.body.find("\"record\":20000"), std::string::npos);
    EXPECT_EQ(status.body.find("\"record\":19800,"), std::string::npos) << "only the newest 200 are kept";
    std::string got;
    const Socket reader = OpenEvents(port, &got);
    EXPECT_NE(got.find("\"record\":20000"), std::string::npos);
    CloseSocket(reader);

    m_view.StopServing();
    CloseSocket(stalled);
}

TEST_F(WebViewTest, AnAddressThatCannotBeHadIsOneLineAndNothingIsServed)
{
    const LoopbackListener holder;
    const std::string taken = "127.0.0.1:" + holder.PortText();
    const struct {
        std::string listen;
        const char* says;
    } cases[] = {
        {taken, "Another program serves on that port"},
        // An address of the documentation range: no machine has it.
        {"192.0.2.1:8080", "not one of this machine's"},
        {"somewhere:8080", "not an address and port"},
        {"127.0.0.1:99999", "not an address and port"},
    };
    for (const auto& c : cases) {
        const std::string line = m_view.Listen(ListenAt(c.listen));
        EXPECT_NE(line.find(c.says), std::string::npos) << c.listen << ": " << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(line.compare(0, 10, "WebListen "), 0) << line;
        EXPECT_TRUE(m_view.ServingAt().empty());
    }

    // Serving, the same address again keeps the server as it is; empty stops it.
    const std::uint16_t port = Serve();
    const Socket kept = OpenEvents(port);
    EXPECT_TRUE(m_view.Listen(ListenAt("127.0.0.1:" + std::to_string(port))).empty());
    EXPECT_FALSE(SeesEndOfStream(kept, 300)) << "the page's stream went on";
    EXPECT_TRUE(m_view.Listen(ListenAt("")).empty());
    EXPECT_TRUE(Ends(kept));
    CloseSocket(kept);
    EXPECT_EQ(ConnectLoopback(port), kNoSocket) << "nothing listens once it is off";
}

}  // namespace
