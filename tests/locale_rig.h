#pragma once
// Locales with a decimal comma for tests, as users have them (and, on Linux, a time zone of
// the user's for a test's while): de_DE (point for
// thousands) and fr_FR (a narrow no-break space for thousands). On Linux they are built
// with tests/build_test_locales.sh into the folder named by VAVI_TEST_LOCALES (ctest
// points every test at one folder in the build tree and fills it once) or, for a test
// program run by hand, into a folder of this process's own, and reached through LOCPATH.
// Every Windows has them under its C runtime's names.

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifndef VAVI_SOURCE_DIR
#error "VAVI_SOURCE_DIR must name the source tree (tests/CMakeLists.txt sets it)"
#endif

namespace testlocale {

#if defined(_WIN32)

/// The locales every locale test runs under.
inline const char* const kCommaLocales[] = {"German_Germany.1252", "French_France.1252"};

/// Nothing to build.
inline bool Prepare(const std::string&, std::string*)
{
    return true;
}

#else

/// The locales every locale test runs under.
inline const char* const kCommaLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8"};

namespace detail {

inline std::string& Folder()
{
    static std::string folder;
    return folder;
}

inline void RemoveOwnFolder()
{
    const std::string command = "rm -rf '" + Folder() + "'";
    if (std::system(command.c_str()) != 0) {
        // Nothing to do about it at exit; the folder is under /tmp.
    }
}

}  // namespace detail

/// Builds `name` (for example "de_DE.UTF-8") when it is not there yet and points LOCPATH
/// at its folder. False with the reason in `why` when it cannot be built.
inline bool Prepare(const std::string& name, std::string* why)
{
    std::string& folder = detail::Folder();
    if (folder.empty()) {
        const char* shared = std::getenv("VAVI_TEST_LOCALES");
        if (shared != nullptr && *shared != '\0') {
            folder = shared;
        } else {
            char pattern[] = "/tmp/vavi-test-locales-XXXXXX";
            if (mkdtemp(pattern) == nullptr) {
                *why = "cannot make a folder for test locales under /tmp";
                return false;
            }
            folder = pattern;
            std::atexit(detail::RemoveOwnFolder);
        }
    }
    const std::string command =
        "sh '" VAVI_SOURCE_DIR "/tests/build_test_locales.sh' '" + folder + "' '" + name + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *why = "cannot run tests/build_test_locales.sh";
        return false;
    }
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        output += chunk;
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = output.empty() ? "tests/build_test_locales.sh failed" : output;
        return false;
    }
    setenv("LOCPATH", folder.c_str(), 1);
    return true;
}

#endif

/// Switches the whole process to a locale, as a GUI toolkit does at start-up
/// (setlocale(LC_ALL, "") with LC_ALL set), and back to "C" at the end of the scope.
class ScopedProcessLocale {
public:
    explicit ScopedProcessLocale(const std::string& name)
    {
        if (!Prepare(name, &m_why))
            return;
        if (std::setlocale(LC_ALL, name.c_str()) == nullptr) {
            m_why = "setlocale(LC_ALL, \"" + name + "\") refused the locale built for it";
            return;
        }
        m_active = true;
    }
    ~ScopedProcessLocale()
    {
        if (m_active)
            std::setlocale(LC_ALL, "C");
    }
    ScopedProcessLocale(const ScopedProcessLocale&) = delete;
    ScopedProcessLocale& operator=(const ScopedProcessLocale&) = delete;

    bool Active() const { return m_active; }
    /// Why the locale is not active.
    const std::string& Why() const { return m_why; }

private:
    bool m_active = false;
    std::string m_why;
};

#if !defined(_WIN32)
/// The process's time zone set to `zone` (a POSIX TZ rule) while it lives; the one it had
/// before afterwards, none included.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* saved = std::getenv("TZ")) {
            m_bHad = true;
            m_saved = saved;
        }
        Set(zone);
    }
    ~ScopedTimeZone()
    {
        if (m_bHad)
            ::setenv("TZ", m_saved.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    /// Another zone while it lives.
    void Set(const char* zone)
    {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

private:
    bool m_bHad = false;
    std::string m_saved;
};
#endif

}  // namespace testlocale
