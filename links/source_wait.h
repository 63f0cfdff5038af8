#pragma once
// One wait for a data source's bytes and for the run's stop request together, so a
// reader sleeps until there is something to do: no fixed cycle, no look at an empty
// line.

#include "platform/platform.h"

/// How a wait for a source's bytes ended.
enum class SourceWait {
    Ready,  ///< the source has something to say: bytes, or its end or a failure, which
    ///< the next read tells
    Stopped,  ///< the stop event is set
    Timeout,  ///< neither within the time given
    Unsupported,  ///< this source or its driver cannot be waited on this way; the caller
    ///< looks at it on a timer instead
};

#if defined(_WIN32)
/// Waits up to `ms` (plat::kInfinite: no limit) for `handle` (a Win32 HANDLE's value)
/// or `stop` to be signalled, in one WaitForMultipleObjects; the stop event wins when
/// both are.
SourceWait WaitForHandleOrStop(void* handle, plat::EventHandle stop, unsigned ms);
#else
/// Waits up to `ms` (plat::kInfinite: no limit) for `fd` to be readable or to report an
/// end or an error, or for `stop` to be set, in one poll(); the stop event wins when both
/// are. A signal ends the wait early as a Timeout.
SourceWait WaitForDescriptorOrStop(int fd, plat::EventHandle stop, unsigned ms);
#endif
