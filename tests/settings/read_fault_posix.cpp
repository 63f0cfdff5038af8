#include "read_fault.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace {

std::atomic<dev_t> g_device{0};
std::atomic<ino_t> g_inode{0};
std::atomic<off_t> g_failFrom{0};

}  // namespace

namespace settings_test {

void FailReadsFrom(const std::string& path, long long offset)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return;
    g_failFrom = static_cast<off_t>(offset);
    g_device = st.st_dev;
    g_inode = st.st_ino;
}

void ClearReadFault()
{
    g_inode = 0;
}

}  // namespace settings_test

// Takes the place of the C library's read() for this program, the settings library
// linked into it included.
extern "C" ssize_t read(int fd, void* buf, size_t nbytes)
{
    if (g_inode != 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_ino == g_inode && st.st_dev == g_device) {
            const off_t position = ::lseek(fd, 0, SEEK_CUR);
            if (position >= g_failFrom) {
                errno = EIO;
                return -1;
            }
            nbytes = std::min<size_t>(nbytes, static_cast<size_t>(g_failFrom - position));
        }
    }
    return ::syscall(SYS_read, fd, buf, nbytes);
}
