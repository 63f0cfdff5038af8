#include "line_speed_probe.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

unsigned long ProbeLineSpeed(int fd)
{
    struct termios2 line;
    if (::ioctl(fd, TCGETS2, &line) != 0)
        return 0;
    return line.c_ospeed;
}
