// The settings file on Windows: the exclusive share mode itself keeps every other opener
// out, GetLastError codes are mapped to the load messages' causes, and a save replaces
// the file whole or rewrites it in place as reg_file_os.h describes.
//
// Paths are texts of the system's ANSI code page, as every text of the bridge. Each call
// goes through the wide functions with the "\\?\" prefix, because the ANSI functions
// stop at 260 characters and an executable may lie deeper than that.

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

namespace {

using reg_file_os::kMagic;
using reg_file_os::kMagicLength;

// Zeros written at once over the end of an old file that is longer than the new one.
constexpr std::size_t kZeroChunk = 64 * 1024;

// The random part at the end of a temporary file's name, as on POSIX.
constexpr std::size_t kTempSuffixLength = 6;

// A save gives the old file up for the moment of the move. Whoever opens it in that
// moment (another instance loading, which takes milliseconds) is waited for this long.
constexpr ULONGLONG kSwapWaitMs = 2000;
constexpr DWORD kSwapRetryMs = 10;

// A user over the disk quota; MinGW's headers lack its name.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

// Attributes a new file can be given exactly; a file with any other (compressed,
// encrypted, sparse, offline, a cloud placeholder, or read-only, which a file held for
// writing only is when it was made so meanwhile) is rewritten in place.
constexpr DWORD kReproducibleAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                          FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// What decides who may use a file; the integrity label is looked at separately.
constexpr SECURITY_INFORMATION kAccessSecurity =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

HANDLE Handle(std::intptr_t stored) { return reinterpret_cast<HANDLE>(stored); }
std::intptr_t Stored(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

void CloseIfOpen(HANDLE& handle) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

// ---- paths

std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(std::min<std::size_t>(text.size(), 0x7fffffff));
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
    return wide;
}

// False when the text cannot be written in the ANSI code page.
bool Narrow(const std::wstring& wide, std::string& text) {
    text.clear();
    if (wide.empty()) return true;
    const int size = static_cast<int>(wide.size());
    // A UTF-8 code page holds every character, and refuses the "used default" question.
    const bool utf8 = ::GetACP() == CP_UTF8;
    BOOL lossy = FALSE;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    const int length = ::WideCharToMultiByte(CP_ACP, flags, wide.data(), size, nullptr, 0, nullptr, utf8 ? nullptr : &lossy);
    if (length <= 0 || lossy) return false;
    text.assign(static_cast<std::size_t>(length), '\0');
    return ::WideCharToMultiByte(CP_ACP, flags, wide.data(), size, text.data(), length, nullptr, nullptr) == length;
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return path;
    full.resize(length);
    return full;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// The full name of `path` in the form that the wide functions take at any length: a
// drive path as "\\?\C:\...", a network path as "\\?\UNC\server\share\...".
std::wstring LongPath(const std::string& path) {
    const std::wstring wide = Widen(path);
    if (wide.empty() || StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return wide;
    const std::wstring full = FullPath(wide);
    if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
    if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Windows compares file names without regard to case.
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() &&
           ::CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                                  static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// ---- reading and writing through a handle

bool SeekTo(HANDLE file, std::uint64_t offset) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != 0;
}

bool WriteAll(HANDLE file, const char* bytes, std::size_t length) {
    while (length > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes, chunk, &written, nullptr)) return false;
        if (written == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes += written;
        length -= written;
    }
    return true;
}

bool ReadAll(HANDLE file, std::string& bytes) {
    bytes.clear();
    if (!SeekTo(file, 0)) return false;
    std::string chunk(64 * 1024, '\0');
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) return false;
        if (got == 0) return true;
        bytes.append(chunk.data(), got);
    }
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Opens (creating it when missing) the settings file with share mode 0, so that every
// other opener, another instance above all, gets a sharing violation until it is
// closed: ERROR_SUCCESS and the handle, or the error.
DWORD OpenExclusive(const std::wstring& path, HANDLE& out) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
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

bool ReadSecurity(HANDLE file, SECURITY_INFORMATION what, std::vector<BYTE>& descriptor) {
    DWORD needed = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        descriptor.resize(std::max<DWORD>(needed, 256));
        if (::GetKernelObjectSecurity(file, what, descriptor.data(), static_cast<DWORD>(descriptor.size()), &needed))
            return true;
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    }
    return false;
}

bool SameSid(PSID a, PSID b) { return (a == nullptr && b == nullptr) || (a && b && ::EqualSid(a, b)); }

bool SameAcl(PACL a, PACL b) {
    if (a == nullptr || b == nullptr) return a == b;
    if (a->AceCount != b->AceCount) return false;
    for (DWORD i = 0; i < a->AceCount; ++i) {
        void* aceA = nullptr;
        void* aceB = nullptr;
        if (!::GetAce(a, i, &aceA) || !::GetAce(b, i, &aceB)) return false;
        const WORD size = static_cast<ACE_HEADER*>(aceA)->AceSize;
        if (size != static_cast<ACE_HEADER*>(aceB)->AceSize || std::memcmp(aceA, aceB, size) != 0) return false;
    }
    return true;
}

// Owner, group, access list and whether the list is shielded from the folder's,
// compared by meaning: two descriptors of the same content may be laid out differently.
// (Windows may drop the "auto-inherited" mark of a list that is set explicitly; it
// changes nobody's access, so it is not compared.)
bool SameAccess(std::vector<BYTE>& a, std::vector<BYTE>& b) {
    PSID ownerA = nullptr, ownerB = nullptr, groupA = nullptr, groupB = nullptr;
    BOOL defaulted = FALSE, presentA = FALSE, presentB = FALSE;
    PACL daclA = nullptr, daclB = nullptr;
    SECURITY_DESCRIPTOR_CONTROL controlA = 0, controlB = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorOwner(a.data(), &ownerA, &defaulted) ||
        !::GetSecurityDescriptorOwner(b.data(), &ownerB, &defaulted) ||
        !::GetSecurityDescriptorGroup(a.data(), &groupA, &defaulted) ||
        !::GetSecurityDescriptorGroup(b.data(), &groupB, &defaulted) ||
        !::GetSecurityDescriptorDacl(a.data(), &presentA, &daclA, &defaulted) ||
        !::GetSecurityDescriptorDacl(b.data(), &presentB, &daclB, &defaulted) ||
        !::GetSecurityDescriptorControl(a.data(), &controlA, &revision) ||
        !::GetSecurityDescriptorControl(b.data(), &controlB, &revision))
        return false;
    return SameSid(ownerA, ownerB) && SameSid(groupA, groupB) && !presentA == !presentB && SameAcl(daclA, daclB) &&
           (controlA & SE_DACL_PROTECTED) == (controlB & SE_DACL_PROTECTED);
}

// A mandatory integrity label of the file's own: a new file would get the folder's.
bool HasOwnLabel(HANDLE file, bool& labelled) {
    std::vector<BYTE> descriptor;
    if (!ReadSecurity(file, LABEL_SECURITY_INFORMATION, descriptor)) return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL sacl = nullptr;
    if (!::GetSecurityDescriptorSacl(descriptor.data(), &present, &sacl, &defaulted)) return false;
    labelled = present && sacl != nullptr && sacl->AceCount > 0;
    return true;
}

// Gives a new file the held one's owner, group and access list. Made by the same user
// in the same folder, it mostly has them already; otherwise they are set as they stand
// (inherited entries included, not worked out again). Only a privileged process may give
// a file to another owner, so for anyone else this fails and the save goes in place.
bool MakeAccessLike(HANDLE file, std::vector<BYTE>& wanted) {
    std::vector<BYTE> made;
    if (!ReadSecurity(file, kAccessSecurity, made)) return false;
    if (SameAccess(made, wanted)) return true;
    return ::SetKernelObjectSecurity(file, kAccessSecurity, wanted.data()) &&
           ReadSecurity(file, kAccessSecurity, made) && SameAccess(made, wanted);
}

// ---- alternate data streams

// Whether the file holds nothing but its unnamed data stream; false when it cannot be
// told. Asked through the held handle: a look-up by name would have to open the file.
bool OnlyUnnamedStream(HANDLE file) {
    std::vector<BYTE> buffer(4096);
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (::GetFileInformationByHandleEx(file, FileStreamInfo, buffer.data(), static_cast<DWORD>(buffer.size()))) {
            for (std::size_t at = 0;;) {
                const auto* stream = reinterpret_cast<const FILE_STREAM_INFO*>(buffer.data() + at);
                const std::wstring name(stream->StreamName, stream->StreamNameLength / sizeof(WCHAR));
                if (name != L"::$DATA") return false;
                if (stream->NextEntryOffset == 0) return true;
                at += stream->NextEntryOffset;
            }
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) return true;  // no stream at all
        if (error != ERROR_MORE_DATA) return false;
        buffer.resize(buffer.size() * 4);
    }
    return false;
}

// ---- temporary files and their leftovers

std::wstring RandomSuffix() {
    static std::atomic<std::uint64_t> counter{0};
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    // splitmix64 over the time, the process and a counter: distinct across processes
    // and calls; a name that exists anyway is skipped by CREATE_NEW.
    std::uint64_t x = static_cast<std::uint64_t>(now.QuadPart) ^ (std::uint64_t{::GetCurrentProcessId()} << 40) ^
                      (++counter * 0x9E3779B97F4A7C15ull);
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

// A new file "<path>.XXXXXX" that only this save may read or write from its first
// moment (so nobody takes it for the leftover of a killed save); sharing deletion lets
// it be moved into the file's place while it is open. Removed when it goes out of scope
// unless released.
class TempFile {
public:
    TempFile() = default;
    ~TempFile() { Remove(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool Create(const std::wstring& path) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::wstring name = path + L"." + RandomSuffix();
            // A file being created grants what its creator asks for, whatever access
            // list it inherits.
            const HANDLE file = ::CreateFileW(name.c_str(),
                                              GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                              FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                m_handle = file;
                m_name = std::move(name);
                return true;
            }
            if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
        }
        return false;
    }
    HANDLE Handle() const { return m_handle; }
    const std::wstring& Name() const { return m_name; }
    /// After the move: the handle, still shutting others out, of what is now the file.
    HANDLE Release() {
        const HANDLE file = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return file;
    }
    void Remove() {
        if (m_handle == INVALID_HANDLE_VALUE) return;
        // Deleted through the handle: the name may lead elsewhere by now.
        FILE_DISPOSITION_INFO gone{TRUE};
        ::SetFileInformationByHandle(m_handle, FileDispositionInfo, &gone, sizeof gone);
        CloseIfOpen(m_handle);
    }

private:
    std::wstring m_name;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

enum class Leftover { None, Save, Backup };

bool IsTempSuffix(const std::wstring& name, std::size_t from) {
    if (name.size() != from + kTempSuffixLength) return false;
    for (std::size_t i = from; i < name.size(); ++i) {
        const wchar_t c = name[i];
        if (!((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'))) return false;
    }
    return true;
}

// "<base>.XXXXXX" is a save's new file, "<base>.bak.XXXXXX" a backup's.
Leftover KindOf(const std::wstring& name, const std::wstring& base) {
    if (!StartsWithNoCase(name, base + L".")) return Leftover::None;
    if (IsTempSuffix(name, base.size() + 1)) return Leftover::Save;
    const std::wstring backup = base + L".bak.";
    if (StartsWithNoCase(name, backup) && IsTempSuffix(name, backup.size())) return Leftover::Backup;
    return Leftover::None;
}

// A save's new file holds nothing, or the start of a settings file, at every moment.
bool StartsLikeSettings(HANDLE file) {
    char head[kMagicLength];
    DWORD got = 0;
    return ::ReadFile(file, head, sizeof head, &got, nullptr) && std::memcmp(head, kMagic, got) == 0;
}

// Only called while the settings file is held: a save makes its temporary files only
// while it holds the file, so whoever made this one is gone, unless it still has it
// open (then the open below fails: nobody else may share a save's temporary file).
void RemoveIfLeftover(const std::wstring& name, Leftover kind, const BY_HANDLE_FILE_INFORMATION& held) {
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    // A second name of any file (the held one's included) is somebody's hard link: a
    // save's files have one name, and a backup here is always a copy.
    const bool leftover = ::GetFileInformationByHandle(file, &info) && ::GetFileType(file) == FILE_TYPE_DISK &&
                          (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                          info.nNumberOfLinks == 1 && !SameFile(info, held) &&
                          (kind == Leftover::Backup || StartsLikeSettings(file));
    if (leftover) {
        FILE_DISPOSITION_INFO gone{TRUE};
        ::SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
    }
    ::CloseHandle(file);
}

// ---- the backup after a partial read

// Every byte of the held file as "<path>.bak". Always a copy: the held file's own bytes
// go on through the in-place rewrite or with the replaced file, and a copy that cannot
// read them all makes the save write nothing.
bool KeepBackupByCopy(HANDLE held, const std::wstring& path) {
    std::string bytes;
    if (!ReadAll(held, bytes)) return false;
    const std::wstring backup = path + L".bak";
    TempFile temp;
    if (!temp.Create(backup)) return false;
    // Best made like the file, but a backup with the folder's defaults is still one.
    std::vector<BYTE> security;
    if (ReadSecurity(held, kAccessSecurity, security))
        ::SetKernelObjectSecurity(temp.Handle(), kAccessSecurity, security.data());
    if (!WriteAll(temp.Handle(), bytes.data(), bytes.size()) || !::FlushFileBuffers(temp.Handle()) ||
        !::MoveFileExW(temp.Name().c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return false;
    HANDLE moved = temp.Release();
    CloseIfOpen(moved);
    return true;
}

// ---- the two ways of saving

enum class Outcome { Done, Failed, NotHere };

bool IsHardwareError(DWORD error) {
    return FileCauseFromWin32Error(error) == FileCause::hardIO;
}

// Attributes and creation time of the held file, with the archive bit set: the content
// changed, and backup programs look at that bit.
bool MakeAttributesLike(HANDLE file, const BY_HANDLE_FILE_INFORMATION& like) {
    const DWORD wanted = (like.dwFileAttributes & kReproducibleAttributes & ~FILE_ATTRIBUTE_NORMAL) |
                         FILE_ATTRIBUTE_ARCHIVE;
    FILE_BASIC_INFO basic{};
    basic.CreationTime.LowPart = like.ftCreationTime.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(like.ftCreationTime.dwHighDateTime);
    basic.FileAttributes = wanted;
    if (!::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) return false;
    BY_HANDLE_FILE_INFORMATION made{};
    return ::GetFileInformationByHandle(file, &made) &&
           (made.dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL) == wanted;
}

// Writes the bytes to a new file made like the held one and moves it into `path`. A file
// open with share mode 0 cannot be replaced, not even by its holder, so the held file is
// given up for the moment of the move: whoever opens it then reads the whole old file,
// never a part of the new one, and the move waits for them. `held` is the handle that
// holds the file afterwards (invalid when another has it), `replacement` the new file's.
Outcome ReplaceWhole(HANDLE& held, const BY_HANDLE_FILE_INFORMATION& old, const std::wstring& path,
                     const std::string& bytes, HANDLE& replacement) {
    // Another name of the file would go on showing the old bytes; a symbolic link in the
    // file's place would be replaced by a plain file.
    if (old.nNumberOfLinks != 1 || (old.dwFileAttributes & ~kReproducibleAttributes) != 0) return Outcome::NotHere;
    const DWORD named = ::GetFileAttributesW(path.c_str());
    if (named == INVALID_FILE_ATTRIBUTES || (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Outcome::NotHere;

    DWORD volumeFlags = 0;
    if (!::GetVolumeInformationByHandleW(held, nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr, 0))
        volumeFlags = FILE_PERSISTENT_ACLS | FILE_NAMED_STREAMS;  // not known: assume both
    if ((volumeFlags & FILE_NAMED_STREAMS) != 0 && !OnlyUnnamedStream(held)) return Outcome::NotHere;
    // A file system without access lists (FAT) gives every file the same access.
    const bool hasAccessLists = (volumeFlags & FILE_PERSISTENT_ACLS) != 0;
    std::vector<BYTE> security;
    bool labelled = false;
    if (hasAccessLists &&
        (!ReadSecurity(held, kAccessSecurity, security) || !HasOwnLabel(held, labelled) || labelled))
        return Outcome::NotHere;

    TempFile temp;
    if (!temp.Create(path) || (hasAccessLists && !MakeAccessLike(temp.Handle(), security))) return Outcome::NotHere;
    if (!WriteAll(temp.Handle(), bytes.data(), bytes.size()) || !::FlushFileBuffers(temp.Handle()))
        // A disk too full for a second copy may still take the bytes in the old one's
        // place; a failing disk is not asked twice.
        return IsHardwareError(::GetLastError()) ? Outcome::Failed : Outcome::NotHere;
    if (!MakeAttributesLike(temp.Handle(), old)) return Outcome::NotHere;

    CloseIfOpen(held);
    const ULONGLONG start = ::GetTickCount64();
    bool refusedWhileFree = false;
    for (;;) {
        // Read before the move, so that the save gives up only after a move tried once the
        // bound had passed: a thread held up for seconds (a loaded machine) still gets its
        // try at the file that its opener has long closed.
        const bool lastTry = ::GetTickCount64() - start > kSwapWaitMs;
        if (::MoveFileExW(temp.Name().c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            replacement = temp.Release();
            return Outcome::Done;
        }
        // Taking the file back tells the two refusals apart: while another opener has the
        // old file, it is waited for, but not for ever. A file that is free right after the
        // refusal may still have been held at the move itself, by an opener that closed it
        // in between; so the move is tried once more at once, and only a move refused
        // again with nobody else holding the file is refused for good (no right to
        // replace the file, say): then the save goes in place.
        const DWORD error = OpenExclusive(path, held);
        if (error == ERROR_SUCCESS) {
            if (refusedWhileFree) return Outcome::NotHere;
            refusedWhileFree = true;
            CloseIfOpen(held);
            continue;
        }
        refusedWhileFree = false;
        if (error != ERROR_SHARING_VIOLATION || lastTry) return Outcome::Failed;
        ::Sleep(kSwapRetryMs);
    }
}

// Space for the new bytes, so that writing them cannot run out of disk half-way. It
// does not move the end of the file.
bool Reserve(HANDLE file, std::uint64_t size) {
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (::SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation)) return true;
    // A file system that cannot reserve (and Wine): the write finds out for itself.
    const DWORD error = ::GetLastError();
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_CALL_NOT_IMPLEMENTED;
}

bool RewriteInPlace(HANDLE file, const std::string& bytes) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file, &size)) return false;
    const auto oldSize = static_cast<std::uint64_t>(size.QuadPart);
    const std::uint64_t newSize = bytes.size();
    if (newSize > oldSize && !Reserve(file, newSize)) return false;
    // The new bytes and zeros over the rest of the old ones go out in one write, before
    // the file is cut to its new length: a save killed in between leaves the new records
    // followed by zeros, which the reader skips, never the tail of an old record.
    std::uint64_t zeros = oldSize > newSize ? oldSize - newSize : 0;
    std::string image = bytes;
    image.append(static_cast<std::size_t>(std::min<std::uint64_t>(zeros, kZeroChunk)), '\0');
    zeros -= image.size() - bytes.size();
    if (!SeekTo(file, 0) || !WriteAll(file, image.data(), image.size())) return false;
    const std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(zeros, kZeroChunk)), '\0');
    while (zeros > 0) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(zeros, chunk.size()));
        if (!WriteAll(file, chunk.data(), length)) return false;
        zeros -= length;
    }
    return SeekTo(file, newSize) && ::SetEndOfFile(file) && ::FlushFileBuffers(file);
}

}  // namespace

FileCause FileCauseFromWin32Error(unsigned long error) {
    switch (error) {
    case ERROR_SUCCESS:
        return FileCause::none;
    // Load creates a missing file, so this comes only from something that looked for one.
    case ERROR_FILE_NOT_FOUND:
        return FileCause::fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_CANT_RESOLVE_FILENAME:
        return FileCause::badPath;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_SHARING_BUFFER_EXCEEDED:
        return FileCause::tooManyOpenFiles;
    // A folder or device in the file's place comes here too.
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_DELETE_PENDING:
    case ERROR_CANT_ACCESS_FILE:
        return FileCause::accessDenied;
    case ERROR_INVALID_HANDLE:
        return FileCause::invalidFile;
    case ERROR_SEEK:
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE:
        return FileCause::badSeek;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_NOT_READY:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_NETNAME_DELETED:
        return FileCause::hardIO;
    case ERROR_SHARING_VIOLATION:
        return FileCause::sharingViolation;
    case ERROR_LOCK_VIOLATION:
    case ERROR_LOCK_FAILED:
    case ERROR_DRIVE_LOCKED:
        return FileCause::lockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kErrorDiskQuotaExceeded:
    case ERROR_FILE_TOO_LARGE:
        return FileCause::diskFull;
    case ERROR_HANDLE_EOF:
        return FileCause::endOfFile;
    default:
        return FileCause::generic;
    }
}

const char* LoadErrorMessageForWin32Error(unsigned long error) {
    return FileCauseMessage(FileCauseFromWin32Error(error));
}

std::string ExecutablePath() {
    // The length is not known beforehand; a buffer too small comes back full (and, since
    // Vista, with ERROR_INSUFFICIENT_BUFFER), so it grows until the path fits.
    std::string buffer(MAX_PATH, '\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        // Windows paths end at 32767 wide characters, two bytes each in a double-byte
        // code page.
        if (buffer.size() >= 0x20000) {
            ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

namespace reg_file_os {

const char kPathSeparators[] = "\\/";

FileCause LastErrorCause() { return FileCauseFromWin32Error(::GetLastError()); }

// The full path, so that a save rewrites the same file even if the current folder
// changed. A symbolic link in the file's place is not followed here: the save sees it
// and rewrites the file it leads to in place.
std::string ResolvedPath(const std::string& path) {
    const std::wstring wide = Widen(path);
    if (wide.empty()) return path;
    std::string full;
    return Narrow(FullPath(wide), full) ? full : path;
}

FileCause HeldFile::Open(const std::string& path) {
    Close();
    HANDLE file = INVALID_HANDLE_VALUE;
    if (const DWORD error = OpenExclusive(LongPath(path), file); error != ERROR_SUCCESS)
        return FileCauseFromWin32Error(error);
    m_handle = Stored(file);
    return FileCause::none;
}

long HeldFile::Read(char* buffer, std::size_t size, FileCause& cause) {
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(Handle(m_handle), buffer, wanted, &got, nullptr)) {
        cause = LastErrorCause();
        return -1;
    }
    return static_cast<long>(got);
}

void HeldFile::RemoveLeftovers(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION held{};
    if (m_handle == Stored(INVALID_HANDLE_VALUE) || !::GetFileInformationByHandle(Handle(m_handle), &held)) return;
    const std::wstring full = LongPath(path);
    const std::size_t slash = full.rfind(L'\\');
    if (slash == std::wstring::npos) return;
    const std::wstring folder = full.substr(0, slash + 1);
    const std::wstring base = full.substr(slash + 1);
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        ::FindFirstFileExW((full + L".*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::pair<std::wstring, Leftover>> candidates;
    do {
        std::wstring name = found.cFileName;
        if (const Leftover kind = KindOf(name, base); kind != Leftover::None)
            candidates.emplace_back(std::move(name), kind);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    for (const auto& [name, kind] : candidates) RemoveIfLeftover(folder + name, kind, held);
}

bool HeldFile::Rewrite(const std::string& path, const std::string& bytes, bool keepBackup) {
    HANDLE held = Handle(m_handle);
    BY_HANDLE_FILE_INFORMATION old{};
    if (held == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(held, &old)) return false;
    const std::wstring name = LongPath(path);
    if (keepBackup && !KeepBackupByCopy(held, name)) return false;
    HANDLE replacement = INVALID_HANDLE_VALUE;
    const Outcome outcome = ReplaceWhole(held, old, name, bytes, replacement);
    m_handle = Stored(held);
    switch (outcome) {
    case Outcome::Done:
        m_replacement = Stored(replacement);
        return true;
    case Outcome::Failed:
        return false;
    case Outcome::NotHere:
        break;
    }
    return RewriteInPlace(held, bytes);
}

void HeldFile::Close() {
    HANDLE replacement = Handle(m_replacement);
    HANDLE held = Handle(m_handle);
    CloseIfOpen(replacement);
    CloseIfOpen(held);
    m_replacement = Stored(INVALID_HANDLE_VALUE);
    m_handle = Stored(INVALID_HANDLE_VALUE);
}

}  // namespace reg_file_os
