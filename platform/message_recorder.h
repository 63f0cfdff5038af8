#pragma once
// A notify target that keeps every posted message, for tests, tools and benchmarks
// that need to see what the engine reports without a window.
//
// Threading contract: Post may be called from any number of threads at once; the
// readers below may run at the same time and see a consistent snapshot.

#include "platform/platform.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace plat {

class MessageRecorder : public NotifyTarget {
public:
    /// One posted message as it arrived.
    struct Entry {
        unsigned message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };

    void Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;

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

private:
    std::size_t CountLocked(unsigned message) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<Entry> m_entries;
};

}  // namespace plat
