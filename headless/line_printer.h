#pragma once
// Lines for a stream whose reader may stop reading: `vavizodudod --headless | less`
// paused, a log collector that falls behind, a reader stopped with SIGSTOP. A write to
// such a pipe waits until the reader takes the bytes, for ever if it never does; so
// nothing of the bridge writes there itself. Lines are handed to a bounded queue and a
// thread of the printer's own writes them, one write a line (a reader of a pipe gets
// each line whole, when it happens). What does not fit the queue, or the stream refuses,
// is counted; the printer says when that begins and how many lines it was once lines go
// out again, or at the end.
//
// Threading contract: Print may be called from any thread and never waits on the
// stream. Finish and destruction belong to the printer's owner.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

/// Writes `length` bytes to the stream's descriptor at once, bypassing its buffer (the
/// buffer of a stream whose reader stalls would be written again, and waited for, at the
/// process's exit): false when the system refused them.
bool WriteToStream(std::FILE* stream, const char* bytes, std::size_t length);
/// One write of WriteToStream, the platform's own: the count of bytes the system took
/// (some of `length`, at least one), 0 or less when it refused them.
long WriteSomeToStream(std::FILE* stream, const char* bytes, std::size_t length);

class CLinePrinter {
public:
    /// What the printer has to say about lines it could not print.
    struct NotPrinted {
        enum class When {
            began,  ///< the first line of a spell could not be printed
            ended,  ///< a line went out again after `nLines` that did not
            atEnd,  ///< Finish came while `nLines` had not gone out
        };
        When when;
        unsigned long nLines;
    };
    using Report = std::function<void(const NotPrinted&)>;

    /// Prints on `stream`, at most `capacity` lines waiting. `report`, when given, is
    /// called (on the printer's thread or in Print or Finish, so it must return at once
    /// and never print on this printer) with what the printer could not print.
    CLinePrinter(std::FILE* stream, std::size_t capacity, Report report = {});
    /// Finish with no time to drain.
    ~CLinePrinter();
    CLinePrinter(const CLinePrinter&) = delete;
    CLinePrinter& operator=(const CLinePrinter&) = delete;

    /// Queues `line` (its line end is added); false when the queue was full and it was
    /// dropped (and counted).
    bool Print(std::string line);
    /// Gives what is queued up to `ms` to go out, reports what did not, and ends the
    /// thread; one that the stream holds in a write is left to end with the process.
    /// Print drops every line from then on.
    void Finish(unsigned ms);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
