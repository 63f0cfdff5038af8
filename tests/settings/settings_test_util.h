#pragma once
// Helpers shared by the settings tests: a private folder per test, whole-file reads and
// writes, framed records built independently of CRegFile, and running code in a child.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace settings_test {

/// A folder of its own under the system's temporary folder, removed with everything
/// in it (even what was made read-only) when the test ends.
class TempDir {
public:
    TempDir() {
        std::string pattern = testing::TempDir() + "vavi_settings_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (it->is_directory(ignored)) ::chmod(it->path().c_str(), 0700);
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

/// Names in a folder, sorted, to see that nothing was added or left behind.
inline std::string Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names) joined += name + "\n";
    return joined;
}

/// The framed form of a record text with the 3-bit left rotation: built here by hand so
/// that the tests pin the format rather than trust the code under test.
inline std::string Framed(const std::string& text) {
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

/// Runs `body` in a forked child and returns what it returned; the child ends with
/// _exit, so no destructor of the parent's objects runs twice.
inline std::string RunInChild(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string result = body();
        const char* p = result.data();
        std::size_t left = result.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += "<child did not exit cleanly>";
    return result;
}

/// Someone other than root: a user id, its primary group and its other groups.
struct User {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

/// In a child: becomes `user` for good; "" or what failed. Only root can do this.
inline std::string BecomeUser(const User& user) {
    if (::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
        return std::string("cannot become uid ") + std::to_string(user.uid) + ": " + std::strerror(errno);
    return {};
}

}  // namespace settings_test
