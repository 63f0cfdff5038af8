// The journal's files on Windows: %LOCALAPPDATA%\VavizodudOd, the local time from the C
// runtime with its offset from UTC, and wide calls for every path, which is UTF-8 here.

#include "core/journal/journal_files.h"

#include "platform/windows_api.h"
#include <share.h>
#include <shlobj.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string Utf8(const wchar_t* wide, std::size_t size)
{
    if (size == 0)
        return {};
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

/// The system's text for a Win32 error code, without its line end.
std::string SystemText(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = length > 0 ? Utf8(text, length) : "error " + std::to_string(error);
    if (text != nullptr)
        ::LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    return result;
}

}  // namespace

std::string DefaultJournalFolder(std::string* why)
{
    // The variable first, as every Windows session sets it; the known folder when a
    // program was started without it.
    wchar_t buffer[MAX_PATH * 2];
    const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH * 2);
    if (length > 0 && length < MAX_PATH * 2)
        return journalfs::JoinPath(Utf8(buffer, length), "VavizodudOd");
    wchar_t* known = nullptr;
    if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK) {
        const std::string folder = journalfs::JoinPath(Utf8(known, std::wcslen(known)), "VavizodudOd");
        ::CoTaskMemFree(known);
        return folder;
    }
    if (known != nullptr)
        ::CoTaskMemFree(known);
    if (why != nullptr)
        *why = "the system names no local application data folder (LOCALAPPDATA)";
    return {};
}

namespace journalfs {

void LocalCalendar(long long seconds, std::tm& local, int& offsetMinutes)
{
    const __time64_t t = static_cast<__time64_t>(seconds);
    _localtime64_s(&local, &t);
    // The local fields read as if they were UTC, less the moment itself: the offset in
    // force at that moment, daylight saving time included.
    std::tm copy = local;
    offsetMinutes = static_cast<int>((_mkgmtime64(&copy) - t) / 60);
}

bool MakeFolder(const std::string& path, std::string* why)
{
    const std::wstring wide = Wide(path);
    // Each folder from the top down; a drive ("C:") or a share's start is skipped by
    // its error, which only the last folder decides.
    for (std::size_t i = 1; i <= wide.size(); ++i) {
        if (i < wide.size() && wide[i] != L'\\' && wide[i] != L'/')
            continue;
        const std::wstring partial = wide.substr(0, i);
        if (!::CreateDirectoryW(partial.c_str(), nullptr)) {
            const DWORD error = ::GetLastError();
            if (i == wide.size() && error != ERROR_ALREADY_EXISTS) {
                if (why != nullptr)
                    *why = path + ": " + SystemText(error);
                return false;
            }
        }
    }
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        if (why != nullptr)
            *why = path + ": " + SystemText(attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_DIRECTORY);
        return false;
    }
    return true;
}

std::vector<FileEntry> ListFiles(const std::string& folder)
{
    std::vector<FileEntry> files;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(Wide(JoinPath(folder, "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return files;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            continue;
        const std::uint64_t size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        files.push_back({Utf8(found.cFileName, std::wcslen(found.cFileName)), size});
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return files;
}

bool RemoveFile(const std::string& path)
{
    return ::DeleteFileW(Wide(path).c_str()) != 0;
}

std::FILE* OpenForAppend(const std::string& path, std::string* why)
{
    // Shared for reading and writing: a spreadsheet, an editor or an indexer may look
    // at the file while the bridge writes it.
    std::FILE* file = ::_wfsopen(Wide(path).c_str(), L"ab", _SH_DENYNO);
    if (file == nullptr && why != nullptr)
        *why = path + ": " + ErrorText(errno);
    return file;
}

std::string ErrorText(int error)
{
    char buffer[256] = "";
    if (::strerror_s(buffer, sizeof buffer, error) != 0 || buffer[0] == '\0')
        return "error " + std::to_string(error);
    return buffer;
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        return folder + name;
    return folder + "\\" + name;
}

}  // namespace journalfs
