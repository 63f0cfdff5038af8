#include "platform/message_recorder.h"

#include <algorithm>
#include <chrono>

namespace plat {

#if !defined(_WIN32)
void MessageRecorder::Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(Entry{message, wParam, lParam});
    m_arrived.notify_all();
}
#endif

std::vector<MessageRecorder::Entry> MessageRecorder::Entries() const
{
    Flush();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

std::vector<unsigned> MessageRecorder::Messages() const
{
    Flush();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<unsigned> messages;
    messages.reserve(m_entries.size());
    for (const Entry& entry : m_entries)
        messages.push_back(entry.message);
    return messages;
}

std::size_t MessageRecorder::Count(unsigned message) const
{
    Flush();
    std::lock_guard<std::mutex> lock(m_mutex);
    return CountLocked(message);
}

bool MessageRecorder::WaitForCount(unsigned message, std::size_t n, unsigned timeoutMs) const
{
    Flush();
    std::unique_lock<std::mutex> lock(m_mutex);
    auto reached = [&] { return CountLocked(message) >= n; };
    if (timeoutMs == kInfinite) {
        m_arrived.wait(lock, reached);
        return true;
    }
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), reached);
}

void MessageRecorder::Clear()
{
    Flush();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

std::size_t MessageRecorder::CountLocked(unsigned message) const
{
    return static_cast<std::size_t>(
        std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.message == message; }));
}

}  // namespace plat
