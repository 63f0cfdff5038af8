// The settings file on Windows: the exclusive share mode itself keeps every other opener
// out, GetLastError codes are mapped to the load messages' causes, and the calls a save
// is made of (reg_file_save_os.h) are carried out with attributes, security descriptors,
// handles that delete and MoveFileExW.
//
// Paths are UTF-8 inside the bridge and go to the system through the wide functions
// only: a folder named in characters that the ANSI code page cannot hold (a Cyrillic user
// name on an English system) would otherwise come back from the ANSI functions with '?'
// in it. Each call takes the "\\?\" prefix, because without it the calls stop at 260
// characters and an executable may lie deeper than that.

#include "platform/windows_api.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "settings/reg_file.h"
#include "settings/reg_file_os.h"
#include "settings/reg_file_save_os.h"

namespace {

using reg_file_os::sys::kTempSuffixLength;

// A save gives the old file up for the moment of the move. Whoever opens it in that
// moment (another instance loading, which takes milliseconds) is waited for as long as
// an open waits for another opener (kHeldElsewhereWaitMs), tried again this often.
constexpr DWORD kSwapRetryMs = 10;

// A user over the disk quota; MinGW's headers lack its name.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

// Attributes a new file can be given exactly; a file with any other (compressed,
// encrypted, sparse, offline, a cloud placeholder, or read-only, which a file held for
// writing only is when it was made so meanwhile) is rewritten in place.
constexpr DWORD kReproducibleAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
                                          | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// What decides who may use a file; the integrity label is looked at separately.
constexpr SECURITY_INFORMATION kAccessSecurity =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

HANDLE AsHandle(std::intptr_t stored)
{
    return reinterpret_cast<HANDLE>(stored);
}
std::intptr_t Stored(HANDLE handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}

void CloseIfOpen(HANDLE& handle)
{
    if (handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

// ---- paths

std::wstring Widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(std::min<std::size_t>(text.size(), 0x7fffffff));
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

// False for a name that is no valid UTF-16 (a lone surrogate, which NTFS allows).
bool Narrow(const std::wstring& wide, std::string& text)
{
    text.clear();
    if (wide.empty())
        return true;
    const int size = static_cast<int>(std::min<std::size_t>(wide.size(), 0x7fffffff));
    const int length =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return false;
    text.assign(static_cast<std::size_t>(length), '\0');
    return ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, text.data(), length, nullptr,
                                 nullptr)
           == length;
}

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
    const std::wstring wide = Widen(path);
    if (wide.empty() || StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\"))
        return wide;
    const std::wstring full = FullPath(wide);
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

reg_file_os::sys::Facts FactsOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    reg_file_os::sys::Facts facts;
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

// Opens (creating it when missing) the settings file with share mode 0, so that every
// other opener, another instance above all, gets a sharing violation until it is
// closed: ERROR_SUCCESS and the handle, or the error.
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

// ---- security descriptors

bool ReadSecurity(HANDLE file, SECURITY_INFORMATION what, std::vector<BYTE>& descriptor)
{
    DWORD needed = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        descriptor.resize(std::max<DWORD>(needed, 256));
        if (::GetKernelObjectSecurity(file, what, descriptor.data(), static_cast<DWORD>(descriptor.size()), &needed))
            return true;
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return false;
    }
    return false;
}

bool SameSid(PSID a, PSID b)
{
    return (a == nullptr && b == nullptr) || (a && b && ::EqualSid(a, b));
}

bool SameAcl(PACL a, PACL b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    if (a->AceCount != b->AceCount)
        return false;
    for (DWORD i = 0; i < a->AceCount; ++i) {
        void* aceA = nullptr;
        void* aceB = nullptr;
        if (!::GetAce(a, i, &aceA) || !::GetAce(b, i, &aceB))
            return false;
        const WORD size = static_cast<ACE_HEADER*>(aceA)->AceSize;
        if (size != static_cast<ACE_HEADER*>(aceB)->AceSize || std::memcmp(aceA, aceB, size) != 0)
            return false;
    }
    return true;
}

// Owner, group, access list and whether the list is shielded from the folder's,
// compared by meaning: two descriptors of the same content may be laid out differently.
// (Windows may drop the "auto-inherited" mark of a list that is set explicitly; it
// changes nobody's access, so it is not compared.)
bool SameAccess(std::vector<BYTE>& a, std::vector<BYTE>& b)
{
    PSID ownerA = nullptr, ownerB = nullptr, groupA = nullptr, groupB = nullptr;
    BOOL defaulted = FALSE, presentA = FALSE, presentB = FALSE;
    PACL daclA = nullptr, daclB = nullptr;
    SECURITY_DESCRIPTOR_CONTROL controlA = 0, controlB = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorOwner(a.data(), &ownerA, &defaulted)
        || !::GetSecurityDescriptorOwner(b.data(), &ownerB, &defaulted)
        || !::GetSecurityDescriptorGroup(a.data(), &groupA, &defaulted)
        || !::GetSecurityDescriptorGroup(b.data(), &groupB, &defaulted)
        || !::GetSecurityDescriptorDacl(a.data(), &presentA, &daclA, &defaulted)
        || !::GetSecurityDescriptorDacl(b.data(), &presentB, &daclB, &defaulted)
        || !::GetSecurityDescriptorControl(a.data(), &controlA, &revision)
        || !::GetSecurityDescriptorControl(b.data(), &controlB, &revision))
        return false;
    return SameSid(ownerA, ownerB) && SameSid(groupA, groupB) && !presentA == !presentB && SameAcl(daclA, daclB)
           && (controlA & SE_DACL_PROTECTED) == (controlB & SE_DACL_PROTECTED);
}

// A mandatory integrity label of the file's own: a new file would get the folder's.
bool HasOwnLabel(HANDLE file, bool& labelled)
{
    std::vector<BYTE> descriptor;
    if (!ReadSecurity(file, LABEL_SECURITY_INFORMATION, descriptor))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL sacl = nullptr;
    if (!::GetSecurityDescriptorSacl(descriptor.data(), &present, &sacl, &defaulted))
        return false;
    labelled = present && sacl != nullptr && sacl->AceCount > 0;
    return true;
}

// Gives a new file the held one's owner, group and access list. Made by the same user
// in the same folder, it mostly has them already; otherwise they are set as they stand
// (inherited entries included, not worked out again). Only a privileged process may give
// a file to another owner, so for anyone else this fails.
bool SetAccessLike(HANDLE file, std::vector<BYTE>& wanted)
{
    std::vector<BYTE> made;
    if (!ReadSecurity(file, kAccessSecurity, made))
        return false;
    if (SameAccess(made, wanted))
        return true;
    return ::SetKernelObjectSecurity(file, kAccessSecurity, wanted.data()) && ReadSecurity(file, kAccessSecurity, made)
           && SameAccess(made, wanted);
}

// ---- alternate data streams

// Whether the file holds nothing but its unnamed data stream; false when it cannot be
// told. Asked through the held handle: a look-up by name would have to open the file.
bool OnlyUnnamedStream(HANDLE file)
{
    std::vector<BYTE> buffer(4096);
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (::GetFileInformationByHandleEx(file, FileStreamInfo, buffer.data(), static_cast<DWORD>(buffer.size()))) {
            for (std::size_t at = 0;;) {
                const auto* stream = reinterpret_cast<const FILE_STREAM_INFO*>(buffer.data() + at);
                const std::wstring name(stream->StreamName, stream->StreamNameLength / sizeof(WCHAR));
                if (name != L"::$DATA")
                    return false;
                if (stream->NextEntryOffset == 0)
                    return true;
                at += stream->NextEntryOffset;
            }
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF)
            return true;  // no stream at all
        if (error != ERROR_MORE_DATA)
            return false;
        buffer.resize(buffer.size() * 4);
    }
    return false;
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

// Attributes and creation time of the held file, with the archive bit set: the content
// changed, and backup programs look at that bit.
bool SetAttributesLike(HANDLE file, const BY_HANDLE_FILE_INFORMATION& like)
{
    const DWORD wanted =
        (like.dwFileAttributes & kReproducibleAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_ARCHIVE;
    FILE_BASIC_INFO basic{};
    basic.CreationTime.LowPart = like.ftCreationTime.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(like.ftCreationTime.dwHighDateTime);
    basic.FileAttributes = wanted;
    if (!::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic))
        return false;
    BY_HANDLE_FILE_INFORMATION made{};
    return ::GetFileInformationByHandle(file, &made) && (made.dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL) == wanted;
}

// What the volume of the file keeps: FILE_NAMED_STREAMS, FILE_PERSISTENT_ACLS.
DWORD VolumeFlags(HANDLE file)
{
    DWORD flags = 0;
    if (!::GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        flags = FILE_PERSISTENT_ACLS | FILE_NAMED_STREAMS;  // not known: assume both
    return flags;
}

}  // namespace

FileCause FileCauseFromWin32Error(unsigned long error)
{
    switch (error) {
    case ERROR_SUCCESS: return FileCause::none;
    // Load creates a missing file, so this comes only from something that looked for one.
    case ERROR_FILE_NOT_FOUND: return FileCause::fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_CANT_RESOLVE_FILENAME: return FileCause::badPath;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_SHARING_BUFFER_EXCEEDED: return FileCause::tooManyOpenFiles;
    // A folder or device in the file's place comes here too.
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_DELETE_PENDING:
    case ERROR_CANT_ACCESS_FILE: return FileCause::accessDenied;
    case ERROR_INVALID_HANDLE: return FileCause::invalidFile;
    case ERROR_SEEK:
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE: return FileCause::badSeek;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_NOT_READY:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_NETNAME_DELETED: return FileCause::hardIO;
    case ERROR_SHARING_VIOLATION: return FileCause::sharingViolation;
    case ERROR_LOCK_VIOLATION:
    case ERROR_LOCK_FAILED:
    case ERROR_DRIVE_LOCKED: return FileCause::lockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kErrorDiskQuotaExceeded:
    case ERROR_FILE_TOO_LARGE: return FileCause::diskFull;
    case ERROR_HANDLE_EOF: return FileCause::endOfFile;
    default: return FileCause::generic;
    }
}

const char* LoadErrorMessageForWin32Error(unsigned long error)
{
    return FileCauseMessage(FileCauseFromWin32Error(error));
}

bool ProgramHasArguments()
{
    // The program's name is read as the C runtime reads argv[0]: up to the closing quote
    // when it begins with one, else up to the first blank.
    const wchar_t* rest = ::GetCommandLineW();
    if (*rest == L'"') {
        ++rest;
        while (*rest != L'\0' && *rest != L'"')
            ++rest;
        if (*rest == L'"')
            ++rest;
    } else {
        while (*rest != L'\0' && *rest != L' ' && *rest != L'\t')
            ++rest;
    }
    while (*rest == L' ' || *rest == L'\t')
        ++rest;
    return *rest != L'\0';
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
    if (!Narrow(buffer, path)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    return path;
}

namespace reg_file_os {

const char kPathSeparators[] = "\\/";
// Long enough for a scanner or an indexer, short enough that a start held up by a
// program that keeps the file open is still told about it soon.
const unsigned kHeldElsewhereWaitMs = 2000;

FileCause LastErrorCause()
{
    return FileCauseFromWin32Error(::GetLastError());
}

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
    if (length == 0 || text == nullptr || !Narrow(std::wstring(text, length), result))
        result = "error " + std::to_string(error);
    if (text != nullptr)
        ::LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    return result;
}

// Windows files belong to no group that says who may use the serial ports.
std::string FileGroupName(const std::string&)
{
    return {};
}

// The full path, so that a save rewrites the same file even if the current folder
// changed. A symbolic link in the file's place is not followed here: the save sees it
// and rewrites the file it leads to in place.
std::string ResolvedPath(const std::string& path)
{
    const std::wstring wide = Widen(path);
    if (wide.empty())
        return path;
    std::string full;
    return Narrow(FullPath(wide), full) ? full : path;
}

FileCause HeldFile::Open(const std::string& path)
{
    Close();
    HANDLE file = INVALID_HANDLE_VALUE;
    if (const DWORD error = OpenExclusive(LongPath(path), file); error != ERROR_SUCCESS) {
        m_nError = error;
        return FileCauseFromWin32Error(error);
    }
    m_handle = Stored(file);
    return FileCause::none;
}

FileCause HeldFile::OpenForReading(const std::string& path)
{
    Close();
    HANDLE file = INVALID_HANDLE_VALUE;
    if (const DWORD error = OpenExclusive(LongPath(path), file, true); error != ERROR_SUCCESS) {
        m_nError = error;
        return FileCauseFromWin32Error(error);
    }
    m_handle = Stored(file);
    return FileCause::none;
}

long HeldFile::Read(char* buffer, std::size_t size, FileCause& cause)
{
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(AsHandle(m_handle), buffer, wanted, &got, nullptr)) {
        m_nError = ::GetLastError();
        cause = FileCauseFromWin32Error(m_nError);
        return -1;
    }
    return static_cast<long>(got);
}

// ---- the calls a save is made of

namespace sys {

// Every backup is a copy: a hard link is only for NTFS, and a save's files are then told
// from somebody's hard links by their single name.
const bool kBackupByLink = false;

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
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!SeekTo(AsHandle(file), offset) || !::ReadFile(AsHandle(file), buffer, wanted, &got, nullptr))
        return -1;
    return static_cast<long>(got);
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

bool LastErrorIsDiskFault()
{
    return LastErrorCause() == FileCause::hardIO;
}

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

bool CanBeMadeLike(Handle held, const Name& path)
{
    const HANDLE file = AsHandle(held);
    BY_HANDLE_FILE_INFORMATION old{};
    if (!::GetFileInformationByHandle(file, &old) || (old.dwFileAttributes & ~kReproducibleAttributes) != 0)
        return false;
    // A symbolic link in the file's place would be replaced by a plain file.
    const DWORD named = ::GetFileAttributesW(path.c_str());
    if (named == INVALID_FILE_ATTRIBUTES || (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    const DWORD volumeFlags = VolumeFlags(file);
    if ((volumeFlags & FILE_NAMED_STREAMS) != 0 && !OnlyUnnamedStream(file))
        return false;
    // A file system without access lists (FAT) gives every file the same access.
    if ((volumeFlags & FILE_PERSISTENT_ACLS) == 0)
        return true;
    std::vector<BYTE> security;
    bool labelled = false;
    return ReadSecurity(file, kAccessSecurity, security) && HasOwnLabel(file, labelled) && !labelled;
}

bool MakeAccessLike(Handle file, Handle held)
{
    if ((VolumeFlags(AsHandle(held)) & FILE_PERSISTENT_ACLS) == 0)
        return true;
    std::vector<BYTE> security;
    return ReadSecurity(AsHandle(held), kAccessSecurity, security) && SetAccessLike(AsHandle(file), security);
}

bool MakeAttributesLike(Handle file, Handle held)
{
    BY_HANDLE_FILE_INFORMATION like{};
    return ::GetFileInformationByHandle(AsHandle(held), &like) && SetAttributesLike(AsHandle(file), like);
}

bool MakeBackupAccessLike(Handle file, Handle held)
{
    // A backup with the folder's defaults is still one.
    std::vector<BYTE> security;
    if (ReadSecurity(AsHandle(held), kAccessSecurity, security))
        ::SetKernelObjectSecurity(AsHandle(file), kAccessSecurity, security.data());
    return true;
}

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

}  // namespace sys

}  // namespace reg_file_os
