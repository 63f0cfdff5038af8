#include "ui/qt/no_display.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string WhatToDo(const std::string& program)
{
    return "start it from a terminal on the desktop, log in with ssh -X, or run the bridge without a window: " + program
           + " --headless";
}

void SayNoDisplay(const std::string& program, const std::string& why)
{
    std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), why.c_str(), WhatToDo(program).c_str());
    std::fflush(stderr);
}

// What the guard needs from inside Qt's message handler, which takes no argument of ours.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};
std::string g_program;
QtMessageHandler g_previous = nullptr;
std::vector<HeldMessage> g_held;

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        std::string display = Environment("WAYLAND_DISPLAY");
        if (display.empty())
            display = Environment("DISPLAY");
        SayNoDisplay(g_program, "the display " + (display.empty() ? std::string("chosen") : "\"" + display + "\"")
                                    + " cannot be opened");
        // Nothing of the window exists yet and the settings are unchanged: the process
        // ends here, before Qt's abort.
        std::_Exit(kNoDisplayExit);
    }
    g_held.push_back({type, context.category != nullptr ? context.category : "", text});
}

}  // namespace

bool DisplayNamed(const std::string& program)
{
    // A platform chosen by hand may need no display (offscreen, vnc, eglfs): Qt decides,
    // and the guard speaks if it cannot.
    if (!Environment("QT_QPA_PLATFORM").empty() || !Environment("DISPLAY").empty()
        || !Environment("WAYLAND_DISPLAY").empty())
        return true;
    SayNoDisplay(program, "no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set)");
    return false;
}

CNoDisplayGuard::CNoDisplayGuard(const std::string& program)
{
    g_program = program;
    g_held.clear();
    g_previous = qInstallMessageHandler(OnQtMessage);
}

CNoDisplayGuard::~CNoDisplayGuard()
{
    Release();
}

void CNoDisplayGuard::Release()
{
    if (m_bReleased)
        return;
    m_bReleased = true;
    qInstallMessageHandler(g_previous);
    for (const HeldMessage& message : g_held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        g_previous(message.type, context, message.text);
    }
    g_held.clear();
}
