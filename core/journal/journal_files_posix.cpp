// The journal's files on Linux: $XDG_STATE_HOME/vavizodudod, the local time from the C
// library with its offset (tm_gmtoff), plain POSIX file calls.

#include "core/journal/journal_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The GNU and the XSI strerror_r differ in their result; both are thread-safe.
[[maybe_unused]] const char* PickText(int result, const char* buffer)
{
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* PickText(const char* result, const char*)
{
    return result;
}

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    // A service or su may leave HOME out; the password database still knows.
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr
        && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

}  // namespace

std::string DefaultJournalFolder(std::string* why)
{
    // The XDG rules ignore a relative path in the variable.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return journalfs::JoinPath(state, "vavizodudod");
    const std::string home = HomeFolder();
    if (home.empty()) {
        if (why != nullptr)
            *why = "neither XDG_STATE_HOME nor HOME names a folder";
        return {};
    }
    return home + "/.local/state/vavizodudod";
}

namespace journalfs {

void LocalCalendar(long long seconds, std::tm& local, int& offsetMinutes)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    ::localtime_r(&t, &local);
    offsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
}

bool MakeFolder(const std::string& path, std::string* why)
{
    std::string partial;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t slash = path.find('/', from);
        if (slash == std::string::npos)
            slash = path.size();
        partial = path.substr(0, slash);
        from = slash + 1;
        if (partial.empty())
            continue;
        // The journal is the user's own: nobody else needs to look into it.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            if (why != nullptr)
                *why = partial + ": " + ErrorText(errno);
            return false;
        }
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        if (why != nullptr)
            *why = path + ": " + ErrorText(errno != 0 ? errno : ENOTDIR);
        return false;
    }
    return true;
}

std::vector<FileEntry> ListFiles(const std::string& folder)
{
    std::vector<FileEntry> files;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return files;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode))
            files.push_back({entry->d_name, static_cast<std::uint64_t>(info.st_size)});
    }
    ::closedir(dir);
    return files;
}

bool RemoveFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

std::FILE* OpenForAppend(const std::string& path, std::string* why)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (file == nullptr) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (why != nullptr)
            *why = path + ": " + ErrorText(error);
    }
    return file;
}

std::string ErrorText(int error)
{
    char buffer[256] = "";
    const char* text = PickText(::strerror_r(error, buffer, sizeof buffer), buffer);
    return text != nullptr && *text != '\0' ? std::string(text) : "error " + std::to_string(error);
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

}  // namespace journalfs
