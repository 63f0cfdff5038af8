#include "links/serial_baud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

bool SetLineSpeed(int fd, unsigned long baud)
{
#if defined(TCGETS2) && defined(BOTHER)
    struct termios2 line;
    if (::ioctl(fd, TCGETS2, &line) != 0)
        return false;
    // A zero input speed field means "the same as the output speed".
    line.c_cflag &= ~(CBAUD | CIBAUD);
    line.c_cflag |= BOTHER;
    line.c_ispeed = static_cast<speed_t>(baud);
    line.c_ospeed = static_cast<speed_t>(baud);
    return ::ioctl(fd, TCSETS2, &line) == 0;
#else
    (void)fd;
    (void)baud;
    errno = EINVAL;
    return false;
#endif
}

unsigned long GetLineSpeed(int fd)
{
#if defined(TCGETS2)
    struct termios2 line;
    if (::ioctl(fd, TCGETS2, &line) != 0)
        return 0;
    return line.c_ospeed;
#else
    (void)fd;
    return 0;
#endif
}
