#pragma once
// The channel's lock: one owner at a time, taken with or without a time limit.
//
// Built on a mutex and a condition variable rather than std::timed_mutex, whose
// timed wait goes through pthread_mutex_clocklock: ThreadSanitizer does not see that
// call and would report every access it guards as a race.

#include <chrono>
#include <condition_variable>
#include <mutex>

class CMutex {
public:
    CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    /// Waits without a limit.
    void lock()
    {
        std::unique_lock<std::mutex> state(m_state);
        m_released.wait(state, [this] { return !m_owned; });
        m_owned = true;
    }

    bool try_lock()
    {
        std::lock_guard<std::mutex> state(m_state);
        if (m_owned)
            return false;
        m_owned = true;
        return true;
    }

    /// Waits at most `limit`; false when the lock was not obtained.
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& limit)
    {
        std::unique_lock<std::mutex> state(m_state);
        if (!m_released.wait_for(state, limit, [this] { return !m_owned; }))
            return false;
        m_owned = true;
        return true;
    }

    void unlock()
    {
        {
            std::lock_guard<std::mutex> state(m_state);
            m_owned = false;
        }
        m_released.notify_one();
    }

private:
    std::mutex m_state;
    std::condition_variable m_released;
    bool m_owned = false;
};
