#pragma once
// Whether a test program runs under Wine rather than on Windows itself. A few cases
// depend on something that Wine does differently from Windows; they skip there, with
// the reason, and the code still does what Windows needs. Wine's ntdll exports
// wine_get_version, which that of Windows does not.

#include <string>

#ifdef _WIN32
#include "platform/windows_api.h"
#endif

namespace test_support {

/// The Wine version when the program runs under Wine; empty on Windows and elsewhere.
inline std::string WineVersion()
{
#ifdef _WIN32
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr)
        return {};
    using GetVersion = const char* (*)();
    // Through void (*)(), the one cast between function types that no warning minds.
    const auto get =
        reinterpret_cast<GetVersion>(reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "wine_get_version")));
    const char* version = get != nullptr ? get() : nullptr;
    return version != nullptr ? version : "";
#else
    return {};
#endif
}

inline bool RunningUnderWine()
{
    return !WineVersion().empty();
}

}  // namespace test_support

/// Skips the current GoogleTest case under Wine, saying why.
#define SKIP_UNDER_WINE(reason)                                                                                        \
    do {                                                                                                               \
        if (::test_support::RunningUnderWine())                                                                        \
            GTEST_SKIP() << "Wine " << ::test_support::WineVersion() << " differs from Windows: " << (reason);         \
    } while (false)
