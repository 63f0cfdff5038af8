// Files and folders on Windows: %LOCALAPPDATA% for the program's state, the exclusive
// share mode itself to keep every other opener out, handles that delete and MoveFileExW
// for a save. Who may use a new file (attributes, security descriptors) is in
// file_access_win32.cpp.
//
// Every path goes to the system through the wide calls (platform/utf16.h). The settings
// file's names take the "\\?\" prefix (NativeName), because without it the calls stop at
// 260 characters and an executable may lie deeper than that.

#include "platform/files.h"

#include "platform/utf16.h"
#include "platform/windows_api.h"
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace plat::files {

namespace {

// A save gives the old file up for the moment of the move. Whoever opens it in that
// moment (another instance loading, which takes milliseconds) is waited for as long as
// an open waits for another opener (kHeldElsewhereWaitMs), tried again this often.
constexpr DWORD kSwapRetryMs = 10;

HANDLE AsHandle(Handle stored)
{
    return reinterpret_cast<HANDLE>(stored);
}
Handle Stored(HANDLE handle)
{
    return reinterpret_cast<Handle>(handle);
}

void CloseIfOpen(HANDLE& handle)
{
    if (handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

// ---- paths

std::wstring FullPath(const std::wstring& path)
{
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return path;
    full.resize(length);
    return full;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The full name of `path` in the form that the wide functions take at any length: a
// drive path as "\\?\C:\...", a network path as "\\?\UNC\server\share\...".
std::wstring LongPath(const std::string& path)
{
    std::wstring wide = Utf16(path);
    if (wide.empty() || StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\"))
        return wide;
    std::wstring full = FullPath(wide);
    if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\"))
        return full;
    if (StartsWith(full, L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Windows compares file names without regard to case.
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix)
{
    return text.size() >= prefix.size()
           && ::CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                                     static_cast<int>(prefix.size()), TRUE)
                  == CSTR_EQUAL;
}

// ---- reading and writing through a handle

bool SeekTo(HANDLE file, std::uint64_t offset)
{
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != 0;
}

bool WriteAll(HANDLE file, const char* bytes, std::size_t length)
{
    while (length > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes, chunk, &written, nullptr))
            return false;
        if (written == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes += written;
        length -= written;
    }
    return true;
}

long ReadOnce(HANDLE file, char* buffer, std::size_t size)
{
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(file, buffer, wanted, &got, nullptr))
        return -1;
    return static_cast<long>(got);
}

Facts FactsOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    Facts facts;
    facts.volume = info.dwVolumeSerialNumber;
    facts.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    facts.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    facts.links = info.nNumberOfLinks;
    return facts;
}

// Deletes the file through its handle: its name may lead elsewhere by now.
void DeleteThrough(HANDLE file)
{
    FILE_DISPOSITION_INFO gone{TRUE};
    ::SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
}

// Opens (creating it when missing) the file with share mode 0, so that every other
// opener, another instance above all, gets a sharing violation until it is closed:
// ERROR_SUCCESS and the handle, or the error.
// `forReading`: read access only, the file never created, and other readers let in
// while writers are kept out.
DWORD OpenExclusive(const std::wstring& path, HANDLE& out, bool forReading = false)
{
    const HANDLE file = ::CreateFileW(path.c_str(), forReading ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                                      forReading ? FILE_SHARE_READ : 0, nullptr,
                                      forReading ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ::GetLastError();
    // A device in the file's place ("\\.\COM1" given as the path) would hang or feed
    // the start-up; a folder is already refused with ERROR_ACCESS_DENIED.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return ERROR_ACCESS_DENIED;
    }
    out = file;
    return ERROR_SUCCESS;
}

// ---- temporary files

std::wstring RandomSuffix()
{
    static std::atomic<std::uint64_t> counter{0};
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    // splitmix64 over the time, the process and a counter: distinct across processes
    // and calls; a name that exists anyway is skipped by CREATE_NEW.
    std::uint64_t x = static_cast<std::uint64_t>(now.QuadPart) ^ (std::uint64_t{::GetCurrentProcessId()} << 40)
                      ^ (++counter * 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    static const wchar_t kChars[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring suffix;
    for (std::size_t i = 0; i < kTempSuffixLength; ++i) {
        suffix += kChars[x % 62];
        x /= 62;
    }
    return suffix;
}

}  // namespace

// ---- paths and the user's folders

const char kPathSeparators[] = "\\/";

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        return folder + name;
    return folder + "\\" + name;
}

// The full path, so that a save rewrites the same file even if the current folder
// changed. A symbolic link in the file's place is not followed here: the save sees it
// and rewrites the file it leads to in place.
std::string ResolvedPath(const std::string& path)
{
    const std::wstring wide = Utf16(path);
    if (wide.empty())
        return path;
    std::string full;
    return Utf8Exactly(FullPath(wide), full) ? full : path;
}

std::string ExecutablePath()
{
    // The length is not known beforehand; a buffer too small comes back full (and, since
    // Vista, with ERROR_INSUFFICIENT_BUFFER), so it grows until the path fits. Windows
    // paths end at 32767 wide characters.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        if (buffer.size() > 0x8000) {
            ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string path;
    if (!Utf8Exactly(buffer, path)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    return path;
}

std::string ProgramStateFolder(std::string* why)
{
    // The variable first, as every Windows session sets it; the known folder when a
    // program was started without it.
    wchar_t buffer[MAX_PATH * 2];
    const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH * 2);
    if (length > 0 && length < MAX_PATH * 2)
        return JoinPath(Utf8(std::wstring_view(buffer, length)), "VavizodudOd");
    wchar_t* known = nullptr;
    if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK) {
        std::string folder = JoinPath(Utf8(known), "VavizodudOd");
        ::CoTaskMemFree(known);
        return folder;
    }
    if (known != nullptr)
        ::CoTaskMemFree(known);
    if (why != nullptr)
        *why = "the system names no local application data folder (LOCALAPPDATA)";
    return {};
}

// Windows files belong to no group that says who may use the serial ports.
std::string FileGroupName(const std::string&)
{
    return {};
}

// Access lists say who may use a file, and the messages name no owner or mode.
std::string FileOwnership(const std::string&)
{
    return {};
}

GroupMembership InGroup(const std::string&)
{
    return GroupMembership::unknown;
}

// COM ports have no links in a ports folder, and the settings file is named as given.
std::string LinkTarget(const std::string&)
{
    return {};
}

// ---- errors

unsigned long LastErrorCode()
{
    return ::GetLastError();
}

std::string SystemErrorText(unsigned long error)
{
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result;
    if (length == 0 || text == nullptr || !Utf8Exactly(std::wstring_view(text, length), result))
        result = "error " + std::to_string(error);
    if (text != nullptr)
        ::LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    return result;
}

std::string ErrnoText(int error)
{
    char buffer[256] = "";
    if (::strerror_s(buffer, sizeof buffer, error) != 0 || buffer[0] == '\0')
        return "error " + std::to_string(error);
    return buffer;
}

// ---- folders and plain files

bool MakeFolders(const std::string& path, std::string* why)
{
    const std::wstring wide = Utf16(path);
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
                    *why = path + ": " + SystemErrorText(error);
                return false;
            }
        }
    }
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        if (why != nullptr)
            *why = path + ": "
                   + SystemErrorText(attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_DIRECTORY);
        return false;
    }
    return true;
}

std::vector<FileEntry> ListFiles(const std::string& folder)
{
    std::vector<FileEntry> files;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(Utf16(JoinPath(folder, "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return files;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            continue;
        const std::uint64_t size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        files.push_back({Utf8(found.cFileName), size});
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return files;
}

bool RemoveFile(const std::string& path)
{
    return ::DeleteFileW(Utf16(path).c_str()) != 0;
}

// ---- a file held open

// Long enough for a scanner or an indexer, short enough that a start held up by a
// program that keeps the file open is still told about it soon.
const unsigned kHeldElsewhereWaitMs = 2000;

unsigned long OpenHeld(const std::string& path, HoldFor purpose, Handle& file)
{
    HANDLE opened = INVALID_HANDLE_VALUE;
    if (const DWORD error = OpenExclusive(LongPath(path), opened, purpose == HoldFor::reading); error != ERROR_SUCCESS)
        return error;
    file = Stored(opened);
    return 0;
}

long Read(Handle file, char* buffer, std::size_t size)
{
    return ReadOnce(AsHandle(file), buffer, size);
}

Name NativeName(const std::string& path)
{
    return LongPath(path);
}

// Windows compares file names without regard to case.
bool NameStartsWith(const Name& name, const Name& prefix)
{
    return StartsWithNoCase(name, prefix);
}

bool Describe(Handle file, Facts& facts)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(AsHandle(file), &info))
        return false;
    facts = FactsOf(info);
    return true;
}

long ReadAt(Handle file, char* buffer, std::size_t size, std::uint64_t offset)
{
    if (!SeekTo(AsHandle(file), offset))
        return -1;
    return ReadOnce(AsHandle(file), buffer, size);
}

bool WriteAt(Handle file, const char* bytes, std::size_t length, std::uint64_t offset)
{
    return SeekTo(AsHandle(file), offset) && WriteAll(AsHandle(file), bytes, length);
}

bool Flush(Handle file)
{
    return ::FlushFileBuffers(AsHandle(file)) != 0;
}

bool Cut(Handle file, std::uint64_t size)
{
    return SeekTo(AsHandle(file), size) && ::SetEndOfFile(AsHandle(file));
}

Reservation Reserve(Handle file, std::uint64_t oldSize, std::uint64_t size)
{
    // An allocation below the end of the file would cut the file.
    if (size <= oldSize)
        return Reservation::reserved;
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (::SetFileInformationByHandle(AsHandle(file), FileAllocationInfo, &allocation, sizeof allocation))
        return Reservation::reserved;
    // A file system that cannot reserve, and Wine.
    const DWORD error = ::GetLastError();
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION
                   || error == ERROR_CALL_NOT_IMPLEMENTED
               ? Reservation::unsupported
               : Reservation::refused;
}

void Close(Handle file)
{
    HANDLE open = AsHandle(file);
    CloseIfOpen(open);
}

// ---- a file that lines are added to

Handle OpenForAppend(const std::string& path, std::string* why)
{
    // Shared for reading and writing: a spreadsheet, an editor or an indexer may look at
    // the file while the bridge writes it. Not for deleting: the file keeps its name
    // while it is open. FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction in
    // the file's place as itself, so that it is seen below and refused, not followed.
    const HANDLE file =
        ::CreateFileW(Utf16(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD error = file == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    std::string text;
    BY_HANDLE_FILE_INFORMATION info{};
    if (error == ERROR_SUCCESS && !::GetFileInformationByHandle(file, &info))
        error = ::GetLastError();
    else if (error == ERROR_SUCCESS && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = ERROR_CANT_ACCESS_FILE;
        text = "a link is in the file's place, and the journal does not follow it";
    } else if (error == ERROR_SUCCESS && ::GetFileType(file) != FILE_TYPE_DISK) {
        error = ERROR_BAD_FILE_TYPE;
        text = "not a plain file";
    }
    if (error == ERROR_SUCCESS)
        return Stored(file);
    if (file != INVALID_HANDLE_VALUE)
        ::CloseHandle(file);
    if (why != nullptr)
        *why = path + ": " + (text.empty() ? SystemErrorText(error) : text);
    ::SetLastError(error);
    return kNoHandle;
}

std::size_t Append(Handle file, const char* bytes, std::size_t length, std::uint64_t& end)
{
    const HANDLE handle = AsHandle(file);
    LARGE_INTEGER at{};
    std::size_t done = 0;
    DWORD error = ERROR_SUCCESS;
    if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &at, FILE_END))
        error = ::GetLastError();
    while (error == ERROR_SUCCESS && done < length) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes + done, chunk, &written, nullptr))
            error = ::GetLastError();
        else if (written == 0)
            error = ERROR_WRITE_FAULT;
        done += written;
    }
    end = static_cast<std::uint64_t>(at.QuadPart) + done;
    if (error != ERROR_SUCCESS)
        ::SetLastError(error);
    return done;
}

Named WhatIsNamed(Handle file, const std::string& path)
{
    // Opened for nothing but its attributes, whoever else has it open.
    const HANDLE named =
        ::CreateFileW(Utf16(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Named::nothing : Named::elsewhere;
    }
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    const bool same = ::GetFileInformationByHandle(named, &a) && ::GetFileInformationByHandle(AsHandle(file), &b)
                      && (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && SameFile(FactsOf(a), FactsOf(b));
    ::CloseHandle(named);
    return same ? Named::same : Named::elsewhere;
}

// ---- new files and names

// Every backup is a copy: a hard link is only for NTFS, and a save's files are then told
// from somebody's hard links by their single name.
const bool kBackupByLink = false;

// Only this handle may read or write the new file from its first moment; sharing
// deletion lets it be moved into the file's place while it is open.
Handle CreateTemp(const Name& path, Name& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = path + L"." + RandomSuffix();
        // A file being created grants what its creator asks for, whatever access list it
        // inherits.
        const HANDLE created =
            ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                          FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created != INVALID_HANDLE_VALUE)
            return Stored(created);
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return kNoHandle;
    }
    return kNoHandle;
}

void RemoveTemp(Handle file, const Name&)
{
    DeleteThrough(AsHandle(file));
    Close(file);
}

bool MoveOver(const Name& from, const Name& to)
{
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Whoever opens the file in the moment it is given up reads the whole old file, never a
// part of the new one, and the move waits for them.
Move MoveOverHeld(const Name& from, const Name& path, Handle& held)
{
    HANDLE file = AsHandle(held);
    CloseIfOpen(file);
    held = Stored(file);
    const ULONGLONG start = ::GetTickCount64();
    bool refusedWhileFree = false;
    for (;;) {
        // Read before the move, so that the save gives up only after a move tried once the
        // bound had passed: a thread held up for seconds (a loaded machine) still gets its
        // try at the file that its opener has long closed.
        const bool lastTry = ::GetTickCount64() - start > kHeldElsewhereWaitMs;
        if (MoveOver(from, path))
            return Move::moved;
        // Taking the file back tells the two refusals apart: while another opener has the
        // old file, it is waited for, but not for ever. A file that is free right after the
        // refusal may still have been held at the move itself, by an opener that closed it
        // in between; so the move is tried once more at once, and only a move refused
        // again with nobody else holding the file is refused for good.
        const DWORD error = OpenExclusive(path, file);
        held = Stored(file);
        if (error == ERROR_SUCCESS) {
            if (refusedWhileFree)
                return Move::refused;
            refusedWhileFree = true;
            CloseIfOpen(file);
            held = Stored(file);
            continue;
        }
        refusedWhileFree = false;
        if (error != ERROR_SHARING_VIOLATION || lastTry)
            return Move::failed;
        ::Sleep(kSwapRetryMs);
    }
}

// Never asked: every backup here is a copy.
bool LinkBackup(const Name&, const Name&)
{
    return false;
}

// ---- the folder of a held file

Folder::~Folder() = default;

Folder::Folder(const Name& path) : m_path(path)
{
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos)
        return;
    m_baseAt = slash + 1;
    m_open = true;
}

std::vector<Name> Folder::Names() const
{
    std::vector<Name> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        ::FindFirstFileExW((m_path + L".*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        names.emplace_back(found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

Candidate::~Candidate()
{
    Close(m_handle);
}

// Opened with share mode 0: a save that still runs has its file open, and nobody else
// may share a save's temporary file.
Found Candidate::Open(const Name& name, const Facts& held)
{
    m_name = name;
    const HANDLE file =
        ::CreateFileW((m_folder.m_path.substr(0, m_folder.m_baseAt) + name).c_str(), GENERIC_READ | DELETE, 0, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Found::nothing;
    m_handle = Stored(file);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info) || ::GetFileType(file) != FILE_TYPE_DISK
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return Found::nothing;
    m_facts = FactsOf(info);
    return SameFile(m_facts, held) ? Found::heldFile : Found::opened;
}

// The open with share mode 0 has already kept every other opener out.
bool Candidate::Claim()
{
    return true;
}

void Candidate::Remove()
{
    if (m_handle != kNoHandle)
        DeleteThrough(AsHandle(m_handle));
}

}  // namespace plat::files
