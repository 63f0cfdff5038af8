#include "web/web_view.h"

#include "platform/files.h"
#include "core/run/message_detail.h"
#include "web/web_page.h"
#include "web/web_socket.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Threads that serve connections: one for each page's stream, and a few for everything
// else, so that sixteen pages watching never keep a request for status.json waiting.
constexpr std::size_t kRequestWorkers = 4;
// Connections accepted while every worker is busy wait here; one more is answered 503 at
// once and closed, so a flood of connections never holds more than these sockets.
constexpr std::size_t kMaxWaitingConnections = 16;
// What a request may send before its answer: the request line and its header lines. A
// browser's GET is well under 2 kB; what goes beyond is cut off and refused (414 for a
// request line that long, 400 for headers), and the connection closed.
constexpr std::size_t kMaxRequestHeadBytes = 16 * 1024;
// How long a request may take to arrive whole, however slowly it trickles in.
constexpr int kRequestHeadMs = 10000;
// Each wait for the peer to send, or to take what is sent.
constexpr int kReadMs = 5000;
constexpr int kWriteMs = 5000;
// An idle connection is kept this long for its next request, for this many requests.
constexpr time_t kKeepAliveSeconds = 5;
constexpr std::size_t kKeepAliveRequests = 20;
// The bytes of the socket's own buffer read before a refused request's connection
// closes, so that the peer reads the refusal rather than a reset.
constexpr std::size_t kLingerBytes = 256 * 1024;
constexpr int kLingerMs = 1000;
// A page's stream: a comment when nothing happened for this long, so that a proxy keeps
// a live connection; how often a quiet stream looks whether its page went away (its
// place is then free for another); and how long changes are gathered.
constexpr auto kHeartbeat = std::chrono::seconds(15);
constexpr auto kLookAtPeer = std::chrono::milliseconds(500);
constexpr auto kGather = std::chrono::milliseconds(150);
// The journal's day file goes out in pieces of this size.
constexpr std::size_t kFilePiece = 64 * 1024;

const char kPlainText[] = "text/plain; charset=utf-8";

// Every answer, also an error: nothing may be cached (the state changes all the time),
// the page runs only its own script and style and talks only to the bridge, no other
// site may frame it or read it, and a browser takes each answer as the type it says.
const httplib::Headers& SecurityHeaders()
{
    static const httplib::Headers headers = {
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy", "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                                    "img-src data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
    };
    return headers;
}

std::string RefusalText(int status)
{
    switch (status) {
    case 404: return "Not found: this bridge serves /, /events, /status.json and /journal/today.tsv.\n";
    case 414: return "The request line is too long.\n";
    case 413: return "This page takes no request body.\n";
    default: return "The bridge does not answer this request (status " + std::to_string(status) + ").\n";
    }
}

// Set on a thread while it answers a connection that found no room: it is refused
// without a word read from it.
thread_local bool t_bNoRoom = false;
// The connection a worker serves, for a page's stream to see its page go away: a page
// sends nothing after its request, so anything to read is its end.
thread_local websock::Socket t_connection{};

/// The workers: a fixed number of threads and a bounded queue of connections waiting for
/// one. A connection that finds the queue full is handled where it was accepted, and
/// t_bNoRoom makes that handling a 503 that waits for nothing.
class CBoundedPool : public httplib::TaskQueue {
public:
    CBoundedPool(std::size_t threads, std::size_t maxWaiting) : m_nMaxWaiting(maxWaiting)
    {
        for (std::size_t i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { Work(); });
    }
    ~CBoundedPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_bShutdown && m_jobs.size() < m_nMaxWaiting) {
                m_jobs.push_back(std::move(fn));
                m_wake.notify_one();
                return;
            }
        }
        t_bNoRoom = true;
        fn();
        t_bNoRoom = false;
    }

    void shutdown() override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_bShutdown = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads) {
            if (thread.joinable())
                thread.join();
        }
    }

private:
    void Work()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_wake.wait(lock, [this] { return m_bShutdown || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Connections still waiting at the end are taken too: each one closes at once.
            job();
        }
    }

    const std::size_t m_nMaxWaiting;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_bShutdown = false;
    std::vector<std::thread> m_threads;
};

/// One connection as the library reads and writes it, with the bounds the library has
/// not got: the bytes and the time a request may take before its answer.
class CBoundedStream : public httplib::Stream {
public:
    explicit CBoundedStream(websock::Socket socket) : m_socket(socket) {}

    /// A new request: its own allowance of bytes and time.
    void BeginRequest()
    {
        m_nLeft = kMaxRequestHeadBytes;
        m_deadline = Clock::now() + std::chrono::milliseconds(kRequestHeadMs);
    }
    /// The last request ran out of its allowance: nothing more is read from this peer.
    bool CutOff() const { return m_bCutOff; }
    /// Waits up to `ms` for a next request's first byte; false when none came.
    bool WaitForRequest(int ms) { return m_nEnd > m_nNext || websock::Wait(m_socket, false, ms) > 0; }

    bool is_readable() const override { return m_nEnd > m_nNext || websock::Wait(m_socket, false, kReadMs) > 0; }
    bool is_writable() const override { return websock::Wait(m_socket, true, kWriteMs) > 0; }

    ssize_t read(char* ptr, size_t size) override
    {
        if (m_nEnd == m_nNext) {
            // Past its allowance a request reads as ended here: the library then refuses
            // what it has, and the connection closes after the answer.
            if (m_nLeft == 0) {
                m_bCutOff = true;
                return 0;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
            if (left <= 0 || websock::Wait(m_socket, false, static_cast<int>(std::min<long long>(left, kReadMs))) <= 0)
                return -1;
            const long n = websock::Receive(m_socket, m_buffer, std::min(sizeof m_buffer, m_nLeft));
            if (n <= 0)
                return n;
            m_nNext = 0;
            m_nEnd = static_cast<std::size_t>(n);
            m_nLeft -= static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, m_nEnd - m_nNext);
        std::copy(m_buffer + m_nNext, m_buffer + m_nNext + n, ptr);
        m_nNext += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        // A browser that takes nothing for the write bound loses its connection; it never
        // holds up anything but this one stream.
        if (websock::Wait(m_socket, true, kWriteMs) <= 0)
            return -1;
        return websock::Send(m_socket, ptr, size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        websock::EndPoint(m_socket, false, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        websock::EndPoint(m_socket, true, ip, port);
    }
    ::socket_t socket() const override { return m_socket; }

private:
    const websock::Socket m_socket;
    char m_buffer[4096];
    std::size_t m_nNext = 0;
    std::size_t m_nEnd = 0;
    std::size_t m_nLeft = kMaxRequestHeadBytes;
    Clock::time_point m_deadline = Clock::now();
    bool m_bCutOff = false;
};

}  // namespace

/// The library's server with the bridge's routes, the bounded workers, and its own way
/// through each connection (as the library's TLS server has its own): the bounded
/// stream, and every open connection known, so that stopping can end them at once.
class CWebServer : public httplib::Server {
public:
    explicit CWebServer(const CWebState& state) : m_state(state)
    {
        new_task_queue = [] {
            return new CBoundedPool(CWebView::kMaxEventStreams + kRequestWorkers, kMaxWaitingConnections);
        };
        set_default_headers(SecurityHeaders());
        set_read_timeout(kReadMs / 1000, 0);
        set_write_timeout(kWriteMs / 1000, 0);
        set_keep_alive_timeout(kKeepAliveSeconds);
        set_keep_alive_max_count(kKeepAliveRequests);
        // Nothing here takes a body.
        set_payload_max_length(0);
        // How often the accepting thread looks up from its wait (on Windows it always
        // waits this way, and without a bound it would spin).
        set_idle_interval(0, 200000);
        AddRoutes();
    }

    /// Takes over a socket that listens already (made by websock::Listen, which keeps the
    /// system's reason when it fails) and serves on it until Stop.
    void Serve(websock::Socket listening)
    {
        svr_sock_ = listening;
        m_thread = std::thread([this] {
            listen_after_bind();
            m_bDone.store(true);
        });
    }

    void Stop()
    {
        if (!m_thread.joinable())
            return;
        m_bStopping.store(true);
        m_state.WakeAll();
        {
            // Under the lock a socket in the set is never closed, so each one shut down
            // here is still a connection of this server.
            std::lock_guard<std::mutex> lock(m_openLock);
            for (const websock::Socket socket : m_open)
                websock::ShutDown(socket);
        }
        // stop() does nothing until the accepting thread has begun; it is asked again
        // until that thread has ended.
        while (!m_bDone.load()) {
            stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    bool process_and_close_socket(::socket_t socket) override
    {
        if (t_bNoRoom || m_bStopping.load()) {
            static const char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                                        "Retry-After: 5\r\nConnection: close\r\n\r\n";
            websock::Send(socket, kBusy, sizeof kBusy - 1);
            websock::ShutDownWrite(socket);
            websock::Close(socket);
            return true;
        }
        {
            std::lock_guard<std::mutex> lock(m_openLock);
            m_open.insert(socket);
        }
        CBoundedStream stream(socket);
        t_connection = socket;
        bool ok = false;
        for (std::size_t left = kKeepAliveRequests; left > 0 && !m_bStopping.load(); --left) {
            if (!stream.WaitForRequest(static_cast<int>(kKeepAliveSeconds * 1000)))
                break;
            stream.BeginRequest();
            bool closed = false;
            ok = process_request(stream, left == 1, closed, nullptr);
            if (!ok || closed || stream.CutOff())
                break;
        }
        {
            std::lock_guard<std::mutex> lock(m_openLock);
            m_open.erase(socket);
        }
        websock::ShutDownWrite(socket);
        if (stream.CutOff())
            Linger(socket);
        websock::Close(socket);
        return ok;
    }

    // What the peer still sends after a refusal is read and dropped for a moment: closed
    // with unread bytes, the connection would be reset and the refusal lost with it.
    static void Linger(websock::Socket socket)
    {
        char discard[4096];
        const auto until = Clock::now() + std::chrono::milliseconds(kLingerMs);
        for (std::size_t read = 0; read < kLingerBytes;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0 || websock::Wait(socket, false, static_cast<int>(left)) <= 0)
                return;
            const long n = websock::Receive(socket, discard, sizeof discard);
            if (n <= 0)
                return;
            read += static_cast<std::size_t>(n);
        }
    }

    void AddRoutes()
    {
        // Read-only: any other method is refused before it reaches a route. (A method the
        // library does not know at all is refused by it with 400.)
        set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            if (req.method == "GET" || req.method == "HEAD")
                return HandlerResponse::Unhandled;
            res.status = 405;
            res.set_header("Allow", "GET, HEAD");
            res.set_content("This page only shows the run: GET and HEAD only.\n", kPlainText);
            return HandlerResponse::Handled;
        });
        // Refusals the library makes itself (a request too long, a bad one) get a line too.
        set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty() && !res.has_header("Content-Type"))
                res.set_content(RefusalText(res.status), kPlainText);
        });

        const auto fixed = [](const char* text, const char* type) {
            return [text, type](const httplib::Request&, httplib::Response& res) { res.set_content(text, type); };
        };
        Get("/", fixed(kWebPageHtml, "text/html; charset=utf-8"));
        Get(R"(/page\.js)", fixed(kWebPageScript, "text/javascript; charset=utf-8"));
        Get(R"(/page\.css)", fixed(kWebPageStyle, "text/css; charset=utf-8"));
        Get(R"(/status\.json)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(m_state.StatusJson(), "application/json");
        });
        Get("/events", [this](const httplib::Request&, httplib::Response& res) { Events(res); });
        Get(R"(/journal/today\.tsv)", [this](const httplib::Request&, httplib::Response& res) { TodaysJournal(res); });
    }

    void Events(httplib::Response& res)
    {
        if (m_nStreams.fetch_add(1) >= CWebView::kMaxEventStreams) {
            --m_nStreams;
            res.status = 503;
            res.set_header("Retry-After", "10");
            res.set_content("As many pages as the bridge serves watch already; try again later.\n", kPlainText);
            return;
        }
        auto cursor = std::make_shared<WebCursor>();
        auto lastSent = std::make_shared<Clock::time_point>(Clock::now());
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, cursor, lastSent](std::size_t, httplib::DataSink& sink) {
                // Runs on the worker that serves this page's connection.
                const websock::Socket socket = t_connection;
                for (;;) {
                    std::string text;
                    const CWebState::Next next = m_state.NextEvent(*cursor, kLookAtPeer, kGather, m_bStopping, text);
                    // Stopping ends the stream as a lost connection does: the page tries
                    // again by itself.
                    if (next == CWebState::Next::Stop)
                        return false;
                    if (next == CWebState::Next::Nothing) {
                        if (websock::Wait(socket, false, 0) != 0)
                            return false;  // the page went away
                        if (Clock::now() - *lastSent < kHeartbeat)
                            continue;
                        text = ": the bridge is there\n\n";
                    }
                    *lastSent = Clock::now();
                    return sink.write(text.data(), text.size());
                }
            },
            // Called when the answer is done with, streamed or not (HEAD): the stream's place is free.
            [this](bool) { --m_nStreams; });
    }

    void TodaysJournal(httplib::Response& res)
    {
        const CRunJournal* journal = m_state.Journal();
        if (journal == nullptr || journal->Folder().empty()) {
            res.status = 404;
            res.set_content("This bridge keeps no journal.\n", kPlainText);
            return;
        }
        const std::string name = JournalFileName(LocalTimeOf(std::chrono::system_clock::now()));
        const std::string path = plat::files::JoinPath(journal->Folder(), name);
        // Its paths are UTF-8 on every system; the journal writes on while it is read, and
        // what was on disk when the request came is what goes out.
        auto file = std::make_shared<std::ifstream>(std::filesystem::u8path(path), std::ios::binary);
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(path), error);
        if (!*file || error) {
            res.status = 404;
            res.set_content("No journal for today yet (" + name + ").\n", kPlainText);
            return;
        }
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        res.set_content_provider(static_cast<std::size_t>(size), "text/tab-separated-values; charset=utf-8",
                                 [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     char piece[kFilePiece];
                                     file->clear();
                                     file->seekg(static_cast<std::streamoff>(offset));
                                     file->read(piece, static_cast<std::streamsize>(std::min(length, sizeof piece)));
                                     const std::streamsize n = file->gcount();
                                     // A file cut shorter meanwhile (never by the journal) ends the answer.
                                     return n > 0 && sink.write(piece, static_cast<std::size_t>(n));
                                 });
    }

    const CWebState& m_state;
    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bDone{false};
    std::atomic<std::size_t> m_nStreams{0};
    std::mutex m_openLock;
    std::set<websock::Socket> m_open;
    std::thread m_thread;
};

// ---- the view ------------------------------------------------------------------------

CWebView::CWebView(std::string version) : m_state(std::move(version))
{
}

CWebView::~CWebView()
{
    StopServing();
}

std::string CWebView::Listen(const RunSettings& settings)
{
    if (settings.strWebListen.empty()) {
        StopServing();
        return {};
    }
    const std::vector<RunProblem> problems = WhyRunCannotWork(settings, RunSettingsPart::WebListenOnly);
    if (!problems.empty()) {
        StopServing();
        return problems.front().text;
    }
    WebListenAddress address;
    ParseWebListen(settings.strWebListen, address);  // read well just above
    const std::string at = address.Text();
    if (m_server && at == m_strServingAt)
        return {};
    StopServing();

    websock::Socket socket{};
    websock::ListenProblem problem = websock::ListenProblem::None;
    std::string reason;
    if (!websock::Listen(address.nAddress, address.nPort, socket, problem, reason)) {
        std::string line = settings.strWebListenFrom + " " + at + ": " + ReasonPhrase(reason);
        switch (problem) {
        case websock::ListenProblem::InUse:
            line += ". Another program serves on that port: choose another port, or end that program";
            break;
        case websock::ListenProblem::NotHere:
            line += ". That address is not one of this machine's: give one of its own, or 0.0.0.0 for all of them";
            break;
        case websock::ListenProblem::Denied:
            line += ". The system keeps this port from the bridge (ports below 1024 need privileges): choose one of "
                    "1024 or above, such as 8080";
            break;
        default: break;
        }
        return line + ".";
    }
    m_server = std::make_unique<CWebServer>(m_state);
    m_server->Serve(socket);
    m_strServingAt = at;
    return {};
}

void CWebView::StopServing()
{
    if (!m_server)
        return;
    m_server->Stop();
    m_server.reset();
    m_strServingAt.clear();
}

std::string CWebView::ServingAt() const
{
    return m_strServingAt;
}
