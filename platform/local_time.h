#pragma once
// The local time of a moment as the system's time zone rules give it, with the offset
// from UTC in force then: the C library's localtime_r and tm_gmtoff on POSIX, the C
// runtime's 64-bit calls on Windows (local_time_posix.cpp, local_time_win32.cpp).
//
// Threading contract: may be called from any thread; it keeps no state of its own.

#include <ctime>

namespace plat {

/// A whole second since 1970 (UTC) in the local time zone: its calendar fields and the
/// offset from UTC in force then, in minutes, daylight saving time included.
void LocalCalendar(long long seconds, std::tm& local, int& offsetMinutes);

}  // namespace plat
