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
    return JournalFileName(local) == m_name;
}

bool CJournalDayFiles::Open(const JournalLocalTime& local, std::string& why)
{
    Close();
    const std::string name = JournalFileName(local);
    const std::string path = plat::files::JoinPath(m_folder, name);
    std::FILE* opened = plat::files::OpenForAppend(path, &why);
    if (opened == nullptr)
        return false;
    m_file = opened;
    m_name = name;
    m_path = path;
    // A file that already has lines (the bridge started again the same day) keeps its header.
    if (std::fseek(m_file, 0, SEEK_END) == 0 && std::ftell(m_file) == 0) {
        if (std::fputs(JournalHeaderLine(), m_file) < 0 || std::fputc('\n', m_file) == EOF) {
            why = path + ": " + plat::files::ErrnoText(errno);
            Close();
            return false;
        }
    }
    Trim(DaysFromCivil(local.nYear, local.nMonth, local.nDay));
    return true;
}

bool CJournalDayFiles::Write(const std::string& line, std::string& why)
{
    if (std::fputs(line.c_str(), m_file) < 0 || std::fputc('\n', m_file) == EOF) {
        why = m_path + ": " + plat::files::ErrnoText(errno);
        return false;
    }
    ++m_nLinesUnflushed;
    m_nWrittenSinceTrim += line.size() + 1;
    if (m_nWrittenSinceTrim >= kCapCheckBytes) {
        m_nWrittenSinceTrim = 0;
        long today = 0;
        if (DayOfFileName(m_name, today))
            Trim(today);
    }
    return true;
}

bool CJournalDayFiles::Flush(unsigned long& lost, std::string& why)
{
    if (m_file == nullptr)
        return true;
    if (std::fflush(m_file) != 0) {
        // What the buffer held never reached the file.
        lost = std::exchange(m_nLinesUnflushed, 0ul);
        why = m_path + ": " + plat::files::ErrnoText(errno);
        return false;
    }
    m_nLinesUnflushed = 0;
    return true;
}

void CJournalDayFiles::Close()
{
    if (m_file == nullptr)
        return;
    std::fclose(m_file);
    m_file = nullptr;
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
    std::sort(days.begin(), days.end(), [](const DayFile& a, const DayFile& b) { return a.day < b.day; });

    std::uint64_t total = 0;
    std::vector<DayFile> kept;
    for (const DayFile& f : days) {
        if (today - f.day > m_nKeepDays && f.name != m_name)
            plat::files::RemoveFile(plat::files::JoinPath(m_folder, f.name));
        else {
            kept.push_back(f);
            total += f.size;
        }
    }
    // Oldest first; the file being written stays, however large it is.
    for (const DayFile& f : kept) {
        if (total <= m_nMaxTotalBytes)
            break;
        if (f.name == m_name)
            continue;
        if (plat::files::RemoveFile(plat::files::JoinPath(m_folder, f.name)))
            total -= f.size;
    }
}
