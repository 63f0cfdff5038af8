#pragma once
// A notify target that keeps every posted message, for tests, tools and benchmarks
// that need to see what the engine reports without a window. On Windows it is a
// hidden message-only window with a thread of its own that takes the messages from
// its queue, so the messages travel as they would to the main window.
//
// Threading contract: messages may be posted to Handle() from any number of threads
// at once; the readers below may run at the same time and see a consistent snapshot
// that holds every message posted before the reader was called.

#include "platform/platform.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace plat {

#if defined(_WIN32)
class MessageRecorder {
#else
class MessageRecorder : public NotifyTarget {
#endif
public:
    /// One posted message as it arrived.
    struct Entry {
        unsigned message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };

#if defined(_WIN32)
    /// Creates the window and its thread; throws std::runtime_error when it cannot.
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    /// The window to post to.
    NotifyHandle Handle() const;
#else
    /// Where to post to.
    NotifyHandle Handle()
    {
        return this;
    }

    void Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;
#endif

    /// Every message in arrival order, with its parameters.
    std::vector<Entry> Entries() const;
    /// The message numbers in arrival order.
    std::vector<unsigned> Messages() const;
    /// How many times `message` has arrived.
    std::size_t Count(unsigned message) const;
    /// Waits up to `timeoutMs` (kInfinite: no limit) until `message` has arrived at
    /// least `n` times. True when it has.
    bool WaitForCount(unsigned message, std::size_t n, unsigned timeoutMs) const;
    /// Forgets everything recorded so far.
    void Clear();

#if defined(_WIN32)
protected:
    /// Called on the recorder's own thread as each message has been recorded, as a
    /// window's handler would run for it.
    virtual void Arrived(unsigned message)
    {
        static_cast<void>(message);
    }
#endif

private:
    std::size_t CountLocked(unsigned message) const;

    /// Returns once every message posted before the call has been recorded.
#if defined(_WIN32)
    void Flush() const;

    struct Window;
    void Record(const Entry& entry);
    void Flushed(std::uint64_t ticket);

    std::unique_ptr<Window> m_window;
    mutable std::uint64_t m_flushTickets = 0;  ///< guarded by m_mutex
    std::uint64_t m_flushedTicket = 0;  ///< guarded by m_mutex
#else
    void Flush() const
    {
    }  // Post records before it returns
#endif

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<Entry> m_entries;
};

}  // namespace plat
