#include "platform/local_time.h"

namespace plat {

void LocalCalendar(long long seconds, std::tm& local, int& offsetMinutes)
{
    const __time64_t t = static_cast<__time64_t>(seconds);
    _localtime64_s(&local, &t);
    // The local fields read as if they were UTC, less the moment itself: the offset in
    // force at that moment, daylight saving time included.
    std::tm copy = local;
    offsetMinutes = static_cast<int>((_mkgmtime64(&copy) - t) / 60);
}

}  // namespace plat
