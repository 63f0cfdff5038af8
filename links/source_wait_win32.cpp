#include "links/source_wait.h"

#include "platform/windows_api.h"

SourceWait WaitForHandleOrStop(void* handle, plat::EventHandle stop, unsigned ms)
{
    const HANDLE stopHandle = static_cast<HANDLE>(plat::WaitObjectOf(stop));
    if (handle == nullptr || stopHandle == nullptr)
        return SourceWait::Unsupported;
    // The stop event first: signalled together, the lower index is reported.
    const HANDLE both[2] = {stopHandle, static_cast<HANDLE>(handle)};
    switch (::WaitForMultipleObjects(2, both, FALSE, ms == plat::kInfinite ? INFINITE : ms)) {
    case WAIT_OBJECT_0: return SourceWait::Stopped;
    case WAIT_OBJECT_0 + 1: return SourceWait::Ready;
    case WAIT_TIMEOUT: return SourceWait::Timeout;
    default: return SourceWait::Unsupported;
    }
}
