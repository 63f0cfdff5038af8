#pragma once
// Messages that only flash a lamp tell the window nothing new while one of the same
// kind still waits in its queue, so a source that floods (a decoder sending status
// marks as fast as the link allows) must not pile them up: each kind is posted at
// most once until the window has handled it. The poster decides which messages go
// through the gate; one that must arrive every time (a lost link) is posted directly.
//
// Threading contract: Post may be called from any thread (the reader and the writer
// thread post); Handled and Reset run on the user-interface thread. The window calls
// Handled as it starts handling a message, before acting on it, so that one posted
// meanwhile is posted again rather than lost.

#include <array>
#include <atomic>

#include "platform/platform.h"

class CPostGate {
public:
    /// Lowest message number the gate knows; a message below or past its slots is
    /// posted every time.
    static constexpr unsigned kFirstMessage = 5000;
    static constexpr unsigned kSlots = 8;

    /// Posts `message` (both parameters 0) unless one of its kind is still waiting.
    /// True when it was posted now.
    bool Post(plat::NotifyHandle target, unsigned message)
    {
        std::atomic<bool>* pending = Slot(message);
        if (pending && pending->exchange(true))
            return false;
        if (plat::PostMessage(target, message, 0, 0))
            return true;
        if (pending)
            pending->store(false);  // nothing was queued, so nothing will be handled
        return false;
    }

    /// The window is handling `message`: the next one of its kind may be posted.
    void Handled(unsigned message)
    {
        if (std::atomic<bool>* pending = Slot(message))
            pending->store(false);
    }

    /// Forgets every waiting message, for a new notify target.
    void Reset()
    {
        for (std::atomic<bool>& pending : m_pending)
            pending.store(false);
    }

private:
    std::atomic<bool>* Slot(unsigned message)
    {
        const unsigned index = message - kFirstMessage;  // wraps for smaller numbers
        return index < kSlots ? &m_pending[index] : nullptr;
    }

    std::array<std::atomic<bool>, kSlots> m_pending{};
};
