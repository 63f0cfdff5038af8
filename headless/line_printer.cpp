/*
 * Queues lines in memory and writes them to a stream from one background thread, keeping a tally
 * of those lost. Print and the thread meet under one lock, which the thread lets go of during the
 * write, so a stalled stream holds up neither Print nor the timeout in Finish. The state sits
 * behind a shared_ptr that the thread also holds, so it outlives a printer whose thread had to be
 * detached.
 */
#include "headless/line_printer.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

bool WriteToStream(std::FILE* stream, const char* bytes, std::size_t length)
{
    // The system may take only part of a line, so the rest is offered again; a count of 0 ends the
    // loop as a refusal, or it could spin for ever.
    while (length > 0) {
        const long written = WriteSomeToStream(stream, bytes, length);
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

struct CLinePrinter::Shared {
    Shared(std::FILE* s, std::size_t c, Report r) : stream(s), capacity(c), report(std::move(r)) {}

    void Run();
    /// One more line not printed; the lock is held.
    void NotPrintedOne();
    // Silent once finished is set: a detached thread may come back from its write after the
    // report's owner has gone.
    void Say(NotPrinted::When when, unsigned long lines)
    {
        // Under the lock, so that what is said comes in the order it happened.
        if (report && !finished)
            report(NotPrinted{when, lines});
    }

    std::FILE* const stream;
    const std::size_t capacity;
    const Report report;

    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::string> queue;
    /// The thread has a line in hand, inside the write.
    bool busy = false;
    bool finished = false;
    /// Lines are not going out, and how many have not since the first of them.
    bool inSpell = false;
    unsigned long nNotPrinted = 0;
};

void CLinePrinter::Shared::NotPrintedOne()
{
    if (!inSpell) {
        inSpell = true;
        Say(NotPrinted::When::began, 0);
    }
    ++nNotPrinted;
}

void CLinePrinter::Shared::Run()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [this] { return !queue.empty() || finished; });
        if (finished)
            return;
        std::string line = std::move(queue.front());
        queue.pop_front();
        busy = true;
        guard.unlock();
        const bool written = WriteToStream(stream, line.data(), line.size());
        guard.lock();
        busy = false;
        // A line that went out only in part before the refusal counts as not printed too.
        if (!written) {
            NotPrintedOne();
        } else if (inSpell) {
            Say(NotPrinted::When::ended, nNotPrinted);
            inSpell = false;
            nNotPrinted = 0;
        }
        idle.notify_all();
    }
}

CLinePrinter::CLinePrinter(std::FILE* stream, std::size_t capacity, Report report)
    : m_shared(std::make_shared<Shared>(stream, capacity, std::move(report)))
{
    std::shared_ptr<Shared> shared = m_shared;
    m_thread = std::thread([shared] { shared->Run(); });
}

CLinePrinter::~CLinePrinter()
{
    Finish(0);
}

bool CLinePrinter::Print(std::string line)
{
    Shared& shared = *m_shared;
    line += '\n';
    std::lock_guard<std::mutex> guard(shared.lock);
    if (shared.finished)
        return false;
    // The line being written has left the queue: with a capacity of 2, one in the write and two
    // waiting, the next is dropped.
    if (shared.queue.size() >= shared.capacity) {
        shared.NotPrintedOne();
        return false;
    }
    shared.queue.push_back(std::move(line));
    shared.wake.notify_one();
    return true;
}

void CLinePrinter::Finish(unsigned ms)
{
    // A second call, such as the destructor's after Finish, ends here.
    if (!m_thread.joinable())
        return;
    Shared& shared = *m_shared;
    bool stuck = false;
    {
        std::unique_lock<std::mutex> guard(shared.lock);
        shared.idle.wait_for(guard, std::chrono::milliseconds(ms),
                             [&shared] { return shared.queue.empty() && !shared.busy; });
        // With 2 lines lost in this spell, 3 queued and 1 in the write, left is 4 and the report
        // says 6.
        const unsigned long left = static_cast<unsigned long>(shared.queue.size()) + (shared.busy ? 1 : 0);
        if (left > 0 || shared.inSpell)
            shared.Say(NotPrinted::When::atEnd, shared.nNotPrinted + left);
        shared.queue.clear();
        // Set after the report above, which Say would otherwise suppress.
        shared.finished = true;
        stuck = shared.busy;
    }
    shared.wake.notify_all();
    // A thread the stream holds in its write keeps what it needs and ends with the process.
    if (stuck)
        m_thread.detach();
    else
        m_thread.join();
}
