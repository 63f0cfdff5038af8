#pragma once
// The window needs a display. Without one Qt ends the program with an abort and a
// message about reinstalling it; the program says instead, in one line, what to do, and
// ends with status 2, before anything of the window exists.

#include <string>

/// Exit status of the window program that has no display to open its window on.
inline constexpr int kNoDisplayExit = 2;

/// False, after the line, when no display is named (DISPLAY and WAYLAND_DISPLAY unset and
/// no platform chosen with QT_QPA_PLATFORM). Before the QApplication is made.
bool DisplayNamed(const std::string& program);

/// While it lives, a display that is named but does not answer (Qt cannot open its
/// platform) ends the program with the line and kNoDisplayExit. Made just before the
/// QApplication and released once it exists; messages Qt gives meanwhile are passed on
/// then.
class CNoDisplayGuard {
public:
    explicit CNoDisplayGuard(const std::string& program);
    ~CNoDisplayGuard();
    CNoDisplayGuard(const CNoDisplayGuard&) = delete;
    CNoDisplayGuard& operator=(const CNoDisplayGuard&) = delete;

    /// The display answered: Qt's messages go where they went before.
    void Release();

private:
    bool m_bReleased = false;
};
