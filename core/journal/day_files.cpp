#include "core/journal/day_files.h"

#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <utility>
#include <vector>

namespace {

/// The day files are measured again after this much has been written to today's.
constexpr std::uint64_t kCapCheckBytes = 4u * 1024 * 1024;
/// Lines gathered beyond this go out at once, whether or not the batch is complete.
constexpr std::size_t kGatherBytes = 256u * 1024;

/// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(int year, int month, int day)
{
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yoe = year - era * 400;
    const long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

/// The day of a journal file's name, as days since 1970; false for any other name.
bool DayOfFileName(const std::string& name, long& days)
{
    const std::size_t prefix = sizeof kJournalFilePrefix - 1;
    const std::size_t suffix = sizeof kJournalFileSuffix - 1;
    if (name.size() != prefix + 10 + suffix || name.compare(0, prefix, kJournalFilePrefix) != 0
        || name.compare(prefix + 10, suffix, kJournalFileSuffix) != 0)
        return false;
    const char* date = name.c_str() + prefix;
    int year = 0, month = 0, day = 0;
    const auto field = [](const char* from, int width, int& value) {
        return std::from_chars(from, from + width, value).ptr == from + width;
    };
    if (!field(date, 4, year) || date[4] != '-' || !field(date + 5, 2, month) || date[7] != '-'
        || !field(date + 8, 2, day) || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    days = DaysFromCivil(year, month, day);
    return true;
}

}  // namespace

std::string DefaultJournalFolder(std::string* why)
{
    return plat::files::ProgramStateFolder(why);
}

CJournalDayFiles::CJournalDayFiles(std::string folder, int keepDays, std::uint64_t maxTotalBytes)
    : m_folder(std::move(folder)), m_nKeepDays(keepDays), m_nMaxTotalBytes(maxTotalBytes)
{
}

CJournalDayFiles::~CJournalDayFiles()
{
    Close();
}

bool CJournalDayFiles::MakeFolder(std::string& why)
{
    return plat::files::MakeFolders(m_folder, &why);
}

bool CJournalDayFiles::IsOpenFor(const JournalLocalTime& local) const
{
    return IsOpen() && JournalFileName(local) == m_name;
}

bool CJournalDayFiles::Open(const JournalLocalTime& local, std::string& why)
{
    return OpenNamed(JournalFileName(local), why);
}

bool CJournalDayFiles::Reopen(std::string& why)
{
    const std::string name = m_name;
    return OpenNamed(name, why);
}

bool CJournalDayFiles::OpenNamed(const std::string& name, std::string& why)
{
    Close();
    const std::string path = plat::files::JoinPath(m_folder, name);
    m_path = path;
    const plat::files::Handle opened = plat::files::OpenForAppend(path, &why);
    if (opened == plat::files::kNoHandle)
        return false;
    m_file = opened;
    m_name = name;
    if (!CutToWholeLines(why)) {
        Close();
        return false;
    }
    // A file that already has lines (the bridge started again the same day) keeps its header.
    plat::files::Facts facts;
    if (plat::files::Describe(m_file, facts) && facts.size == 0) {
        m_pending = std::string(JournalHeaderLine()) + "\n";
        m_pendingLines.push_back({m_pending.size(), 0});
    }
    long today = 0;
    if (DayOfFileName(m_name, today))
        Trim(today);
    return true;
}

plat::files::Named CJournalDayFiles::WhatIsNamed() const
{
    return IsOpen() ? plat::files::WhatIsNamed(m_file, m_path) : plat::files::Named::nothing;
}

bool CJournalDayFiles::CutToWholeLines(std::string& why)
{
    plat::files::Facts facts;
    if (!plat::files::Describe(m_file, facts)) {
        why = m_path + ": " + plat::files::SystemErrorText(plat::files::LastErrorCode());
        return false;
    }
    // Back from the end, a piece at a time, to the last line end.
    std::uint64_t end = facts.size;
    char piece[4096];
    while (end > 0) {
        const std::uint64_t from = end > sizeof piece ? end - sizeof piece : 0;
        const long got = plat::files::ReadAt(m_file, piece, static_cast<std::size_t>(end - from), from);
        if (got != static_cast<long>(end - from)) {
            why = m_path + ": " + plat::files::SystemErrorText(plat::files::LastErrorCode());
            return false;
        }
        const std::size_t at = std::string(piece, static_cast<std::size_t>(got)).rfind('\n');
        if (at != std::string::npos) {
            end = from + at + 1;
            break;
        }
        end = from;
    }
    if (end == facts.size)
        return true;
    if (!plat::files::Cut(m_file, end)) {
        why = m_path + ": " + plat::files::SystemErrorText(plat::files::LastErrorCode());
        return false;
    }
    return true;
}

bool CJournalDayFiles::Add(const std::string& line, unsigned long weight, Flushed& flushed, std::string& why)
{
    flushed = Flushed{};
    m_pending += line;
    m_pending += '\n';
    m_pendingLines.push_back({m_pending.size(), weight});
    m_nWrittenSinceTrim += line.size() + 1;
    if (m_pending.size() >= kGatherBytes && !Flush(flushed, why))
        return false;
    if (m_nWrittenSinceTrim >= kCapCheckBytes) {
        m_nWrittenSinceTrim = 0;
        long today = 0;
        if (DayOfFileName(m_name, today))
            Trim(today);
    }
    return true;
}

bool CJournalDayFiles::Flush(Flushed& flushed, std::string& why)
{
    flushed = Flushed{};
    if (!IsOpen() || m_pending.empty())
        return true;
    std::uint64_t end = 0;
    const std::size_t done = plat::files::Append(m_file, m_pending.data(), m_pending.size(), end);
    bool ok = done == m_pending.size();
    if (!ok) {
        why = m_path + ": " + plat::files::SystemErrorText(plat::files::LastErrorCode());
        // The lines that reached the file whole stay; the piece of the next one goes.
        std::size_t whole = 0;
        for (const Pending& line : m_pendingLines)
            if (line.end <= done)
                whole = line.end;
        plat::files::Facts facts;
        // Only while nothing came after it (another bridge adding to the same file).
        if (done > whole && plat::files::Describe(m_file, facts) && facts.size == end)
            plat::files::Cut(m_file, end - (done - whole));
    }
    for (const Pending& line : m_pendingLines) {
        if (line.end <= done)
            ++flushed.nWritten;
        else
            flushed.nLost += line.weight;
    }
    m_pending.clear();
    m_pendingLines.clear();
    return ok;
}

void CJournalDayFiles::Close()
{
    m_pending.clear();
    m_pendingLines.clear();
    if (!IsOpen())
        return;
    plat::files::Close(m_file);
    m_file = plat::files::kNoHandle;
    m_name.clear();
}

void CJournalDayFiles::Trim(long today)
{
    struct DayFile {
        long day;
        std::string name;
        std::uint64_t size;
    };
    std::vector<DayFile> days;
    for (const plat::files::FileEntry& entry : plat::files::ListFiles(m_folder)) {
        long day = 0;
        if (DayOfFileName(entry.name, day))
            days.push_back({day, entry.name, entry.size});
    }
    // Newest first.
    std::sort(days.begin(), days.end(), [](const DayFile& a, const DayFile& b) { return a.day > b.day; });

    // The age cap counts from today by the clock, which may be wrong by a year: the
    // newest day files (as many as the cap has days) stay whatever it says.
    std::uint64_t total = 0;
    std::vector<DayFile> kept;
    int newest = 0;
    for (const DayFile& f : days) {
        const bool open = f.name == m_name;
        const bool amongNewest = !open && newest++ < m_nKeepDays;
        if (!open && !amongNewest && today - f.day > m_nKeepDays)
            plat::files::RemoveFile(plat::files::JoinPath(m_folder, f.name));
        else {
            kept.push_back(f);
            total += f.size;
        }
    }
    // Oldest first; the file being written stays, however large it is.
    for (auto f = kept.rbegin(); f != kept.rend(); ++f) {
        if (total <= m_nMaxTotalBytes)
            break;
        if (f->name == m_name)
            continue;
        if (plat::files::RemoveFile(plat::files::JoinPath(m_folder, f->name)))
            total -= f->size;
    }
}
