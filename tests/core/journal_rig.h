#pragma once
// What the journal tests share: a folder of their own, the day files read back as
// lines and fields, a clock the test moves, and a listener that keeps what it hears.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/journal/run_journal.h"

namespace journalrig {

namespace fs = std::filesystem;

/// A folder of its own under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir()
    {
        std::random_device random;
        m_path = fs::temp_directory_path() / ("vavi-journal-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(m_path);
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

/// A journal that writes in `folder` and tells of trouble only to the test.
inline RunJournalOptions FolderOptions(const std::string& folder)
{
    RunJournalOptions options;
    options.folder = folder;
    options.bReportOnStderr = false;
    return options;
}

/// A journal with no folder to write in, for `reason`, that says so only to the test.
inline RunJournalOptions NoFolderOptions(const std::string& reason)
{
    RunJournalOptions options;
    options.noFolderReason = reason;
    options.bReportOnStderr = false;
    return options;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    // No empty part after a final separator, as wanted for the lines of a file.
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

/// The fields of a journal line, the trailing empty ones included.
inline std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos)
            return fields;
        from = tab + 1;
    }
}

/// Every line of a day file but the header, which must be the first.
inline std::vector<std::string> EventLines(const std::string& path)
{
    std::vector<std::string> lines = Split(ReadFile(path), '\n');
    EXPECT_FALSE(lines.empty()) << path;
    if (lines.empty())
        return lines;
    EXPECT_EQ(lines.front(), JournalHeaderLine());
    lines.erase(lines.begin());
    return lines;
}

/// The journal's lines of one event kind, as fields.
inline std::vector<std::vector<std::string>> Of(const std::vector<std::string>& lines, const char* event)
{
    std::vector<std::vector<std::string>> found;
    for (const std::string& line : lines) {
        std::vector<std::string> fields = Fields(line);
        if (fields.size() > 2 && fields[2] == event)
            found.push_back(fields);
    }
    return found;
}

/// A clock the test sets; starts at `start`.
class FakeClock {
public:
    explicit FakeClock(JournalEvent::TimePoint start) : m_now(start.time_since_epoch().count()) {}
    JournalEvent::TimePoint Now() const
    {
        return JournalEvent::TimePoint(JournalEvent::TimePoint::duration(m_now.load()));
    }
    void Set(JournalEvent::TimePoint at) { m_now.store(at.time_since_epoch().count()); }
    void Advance(std::chrono::milliseconds by)
    {
        m_now.fetch_add(std::chrono::duration_cast<JournalEvent::TimePoint::duration>(by).count());
    }
    std::function<JournalEvent::TimePoint()> Function()
    {
        return [this] { return Now(); };
    }

private:
    std::atomic<JournalEvent::TimePoint::duration::rep> m_now;
};

/// Noon (local time) of a day: far from midnight whatever the time zone.
inline JournalEvent::TimePoint LocalNoon(int year, int month, int day)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

/// Keeps every line it hears; can be made to hold the journal thread until released.
class KeepingListener : public IRunJournalListener {
public:
    void OnJournalEvent(const std::string& line, const JournalEvent& event) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_holding; });
        m_lines.push_back(line);
        m_kinds.push_back(event.kind);
    }
    void Hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = true;
        m_entered = false;
    }
    /// Waits until the journal thread is inside the listener, held.
    bool WaitHeld(int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_entered; });
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_holding = false;
        }
        m_changed.notify_all();
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::vector<JournalEventKind> Kinds()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_kinds;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    bool m_entered = false;
    std::vector<std::string> m_lines;
    std::vector<JournalEventKind> m_kinds;
};

}  // namespace journalrig
