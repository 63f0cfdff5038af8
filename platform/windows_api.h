#pragma once
// <windows.h> for the files that also use the platform layer, which every Windows
// file of this project should include instead: <windows.h> defines PostMessage and
// CreateEvent as macros for their A/W forms, and those would rename plat::PostMessage
// and plat::CreateEvent wherever <windows.h> came after platform.h.

#include <windows.h>

#undef PostMessage
#undef CreateEvent
