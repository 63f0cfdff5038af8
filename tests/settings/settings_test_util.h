#pragma once
// Helpers shared by the settings tests: a private folder per test, whole-file reads and
// writes, framed records built independently of CRegFile, another process's hold of a
// file, and (on POSIX) running code in a child as another user. On Windows paths are
// UTF-8, as the code under test keeps them, and every one goes through the wide functions
// with the "\\?\" prefix, so that long paths work there as they do for the code under test.

#ifdef _WIN32
#include "platform/utf16.h"
#include "platform/windows_api.h"
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include "support/unprivileged_user.h"
#endif

namespace settings_test {

/// The names sorted, each on a line of its own.
inline std::string SortedLines(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names)
        joined += name + "\n";
    return joined;
}

#ifdef _WIN32

inline constexpr char kSeparator = '\\';

/// UTF-8 as UTF-16, and back.
inline std::wstring Wide(const std::string& text)
{
    return plat::Utf16(text);
}
inline std::string Utf8(const std::wstring& wide)
{
    return plat::Utf8(wide);
}

/// `path` as the wide functions take it at any length.
inline std::wstring LongPath(const std::string& path)
{
    std::wstring wide = Wide(path);
    if (wide.rfind(L"\\\\?\\", 0) == 0)
        return wide;
    std::wstring full(::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
    full.resize(::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
    return L"\\\\?\\" + full;
}

inline std::vector<std::wstring> NamesIn(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

/// Removes a folder with everything in it, read-only files included.
inline void RemoveTree(const std::wstring& folder)
{
    for (const std::wstring& name : NamesIn(folder)) {
        const std::wstring path = folder + L"\\" + name;
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            RemoveTree(path);
        } else {
            ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                ::RemoveDirectoryW(path.c_str());
            else
                ::DeleteFileW(path.c_str());
        }
    }
    ::RemoveDirectoryW(folder.c_str());
}

inline bool MakeDir(const std::string& path)
{
    return ::CreateDirectoryW(LongPath(path).c_str(), nullptr) != 0;
}

#else

inline constexpr char kSeparator = '/';

inline bool MakeDir(const std::string& path)
{
    return ::mkdir(path.c_str(), 0755) == 0;
}

#endif

/// A folder of its own under the system's temporary folder, removed with everything
/// in it (even what was made read-only) when the test ends.
class TempDir {
public:
    TempDir()
    {
#ifdef _WIN32
        // testing::TempDir() ends with a separator.
        for (unsigned attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const std::string name = testing::TempDir() + "vavi_settings_" + std::to_string(::GetCurrentProcessId())
                                     + "_" + std::to_string(::GetTickCount64() % 1000000) + "_"
                                     + std::to_string(attempt);
            if (MakeDir(name))
                m_path = name;
        }
        if (m_path.empty())
            ADD_FAILURE() << "no temporary folder: error " << ::GetLastError();
#else
        std::string pattern = testing::TempDir() + "vavi_settings_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        m_path = pattern;
#endif
    }
    ~TempDir()
    {
#ifdef _WIN32
        if (!m_path.empty())
            RemoveTree(LongPath(m_path));
#else
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (it->is_directory(ignored))
                ::chmod(it->path().c_str(), 0700);
        std::filesystem::remove_all(m_path, ignored);
#endif
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const
    {
        return m_path;
    }
    std::string operator/(const std::string& name) const
    {
        return m_path + kSeparator + name;
    }

private:
    std::string m_path;
};

#ifdef _WIN32

inline std::string ReadBytes(const std::string& path)
{
    const HANDLE file =
        ::CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    ::CloseHandle(file);
    return bytes;
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    // Not CREATE_ALWAYS, which refuses a hidden file.
    const HANDLE file = ::CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path << ": error " << ::GetLastError();
    DWORD written = 0;
    const bool ok = ::SetEndOfFile(file)
                    && ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
                    && written == bytes.size();
    ::CloseHandle(file);
    ASSERT_TRUE(ok) << path;
}

inline bool Exists(const std::string& path)
{
    return ::GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

/// Names in a folder, sorted, to see that nothing was added or left behind.
inline std::string Listing(const std::string& folder)
{
    std::vector<std::string> names;
    for (const std::wstring& wide : NamesIn(LongPath(folder)))
        names.push_back(Utf8(wide));
    return SortedLines(std::move(names));
}

inline bool MakeHardLink(const std::string& existing, const std::string& name)
{
    return ::CreateHardLinkW(LongPath(name).c_str(), LongPath(existing).c_str(), nullptr) != 0;
}

#else

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

/// Names in a folder, sorted, to see that nothing was added or left behind.
inline std::string Listing(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    return SortedLines(std::move(names));
}

inline bool MakeHardLink(const std::string& existing, const std::string& name)
{
    return ::link(existing.c_str(), name.c_str()) == 0;
}

#endif

/// Another instance inside its Load or Save: the file open the way the settings file
/// holds it (share mode 0 on Windows, an exclusive lock on POSIX), until Release.
class HeldElsewhere {
public:
    explicit HeldElsewhere(const std::string& path)
    {
#ifdef _WIN32
        m_handle =
            ::CreateFileW(LongPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        m_held = m_handle != INVALID_HANDLE_VALUE;
#else
        m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
#endif
    }
    ~HeldElsewhere()
    {
        Release();
    }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

    bool Held() const
    {
        return m_held;
    }
    void Release()
    {
#ifdef _WIN32
        if (m_handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
#else
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
#endif
        m_held = false;
    }

private:
#ifdef _WIN32
    HANDLE m_handle = INVALID_HANDLE_VALUE;
#else
    int m_fd = -1;
#endif
    bool m_held = false;
};

/// The framed form of a record text with the 3-bit left rotation: built here by hand so
/// that the tests pin the format rather than trust the code under test.
inline std::string Framed(const std::string& text)
{
    std::string out = "\xA5";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const auto scrambled = static_cast<unsigned char>((byte << 3) | (byte >> 5));
        switch (scrambled) {
        case 0x00: out += "\xF7\x88"; break;
        case 0x5A: out += "\xF7\x52"; break;
        case 0xA5: out += "\xF7\x25"; break;
        case 0xF7: out += "\xF7\xF7"; break;
        default: out += static_cast<char>(scrambled); break;
        }
    }
    return out + "\x5A";
}

inline const std::string kMagic = "DOZUZI";

/// A file as an earlier run left it, for the cases that load or save over one.
inline const std::string kOldFile =
    kMagic + Framed("2147483651,Miscl,ComType,1,") + Framed("2147483651,Miscl,IPAddress,0,10.1.1.1");

/// A save over kOldFile with a long text that cuts the text to "x" and adds ProtocolType
/// 7, so that the new file is shorter than the old one: what the cases that kill such a
/// save half-way look for.
struct ShorteningSave {
    const std::string big = "2147483651,Miscl,Big,0," + std::string(3000, 'b');
    const std::string oldFile = kOldFile + Framed(big);
    const std::string newFile =
        kOldFile + Framed("2147483651,Miscl,Big,0,x") + Framed("2147483651,Miscl,ProtocolType,7,");

    /// The records the next run reads, each cut to 40 characters and ended by ";": all of
    /// the old file's, or all of the new one's.
    std::string Records(bool oldKept) const
    {
        return std::string("2147483651,Miscl,ComType,1,;2147483651,Miscl,IPAddress,0,10.1.1.1;")
               + (oldKept ? big.substr(0, 40) + ";" : "2147483651,Miscl,Big,0,x;2147483651,Miscl,ProtocolType,7,;");
    }
};

#ifndef _WIN32

using rig::RunInChild;

/// Someone other than root: a user id, its primary group and its other groups.
struct User {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

/// In a child: becomes `user` for good; "" or what failed. Only root can do this.
inline std::string BecomeUser(const User& user)
{
    if (::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
        return std::string("cannot become uid ") + std::to_string(user.uid) + ": " + std::strerror(errno);
    return {};
}

#endif

}  // namespace settings_test
