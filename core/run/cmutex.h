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
        Waiting waiting(*this, state);
        m_released.wait(state, [this] { return !m_owned; });
        m_owned = true;
    }

    /// Waits without a limit, and lets every thread already waiting in lock or
    /// try_lock_for have the lock first: a thread that takes the lock again and again
    /// (a writer between two records) cannot starve the others, as a plain mutex can,
    /// whose woken waiter often finds it taken again.
    void LockBehindWaiters()
    {
        std::unique_lock<std::mutex> state(m_state);
        m_released.wait(state, [this] { return !m_owned && m_nWaiting == 0; });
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
        Waiting waiting(*this, state);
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
        // All: one woken waiter may be a LockBehindWaiters that has to go on waiting.
        m_released.notify_all();
    }

private:
    /// Counts a thread among those waiting in lock or try_lock_for while it waits
    /// (it has the lock, or has given up, when it leaves). Holding m_state.
    class Waiting {
    public:
        Waiting(CMutex& mutex, std::unique_lock<std::mutex>& state) : m_mutex(mutex), m_stateLock(state)
        {
            ++m_mutex.m_nWaiting;
        }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;
        ~Waiting()
        {
            --m_mutex.m_nWaiting;
            // A LockBehindWaiters may wait for exactly this thread to leave.
            if (m_mutex.m_nWaiting == 0 && m_stateLock.owns_lock())
                m_mutex.m_released.notify_all();
        }

    private:
        CMutex& m_mutex;
        std::unique_lock<std::mutex>& m_stateLock;
    };

    std::mutex m_state;
    std::condition_variable m_released;
    bool m_owned = false;
    /// Threads waiting in lock or try_lock_for. Under m_state.
    unsigned m_nWaiting = 0;
};
