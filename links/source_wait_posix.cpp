#include "links/source_wait.h"

#include <poll.h>

#include <climits>

SourceWait WaitForDescriptorOrStop(int fd, plat::EventHandle stop, unsigned ms)
{
    const int stopFd = plat::WaitObjectOf(stop);
    if (fd < 0 || stopFd < 0)
        return SourceWait::Unsupported;
    struct pollfd p[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
    const int timeout = ms == plat::kInfinite ? -1 : (ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
    const int n = ::poll(p, 2, timeout);
    // EINTR: the caller works out its deadlines again and waits on.
    if (n <= 0)
        return SourceWait::Timeout;
    if (p[0].revents != 0)
        return SourceWait::Stopped;
    // POLLHUP, POLLERR and POLLNVAL too: the read says what they mean. A caller that
    // found nothing to read after this must not wait on the same descriptor at once
    // again, or an end that stays reported would spin it.
    return p[1].revents != 0 ? SourceWait::Ready : SourceWait::Timeout;
}
