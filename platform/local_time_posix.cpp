#include "platform/local_time.h"

namespace plat {

void LocalCalendar(long long seconds, std::tm& local, int& offsetMinutes)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    ::localtime_r(&t, &local);
    offsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
}

}  // namespace plat
