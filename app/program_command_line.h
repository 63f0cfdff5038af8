#pragma once
// The window program's command line: no option opens the window, --headless runs the
// bridge without one, --help and --version answer without a window or a display, and
// anything else is refused with the usage, as every program of the project does.

#include "settings/app_registry.h"

#include <optional>
#include <string>
#include <vector>

/// Where the bridge serves its web page, in place of the setting WebListen.
inline constexpr char kWebOption[] = "--web";

struct ProgramCommandLine {
    /// The name the program was started by.
    std::string program;
    bool parsed = true;
    std::string error;  ///< why it was not
    bool help = false;
    bool version = false;
    bool headless = false;
    /// --web ADDRESS:PORT: where --headless serves the web view, over WebListen.
    std::optional<std::string> web;

    /// The line asks for an answer (--help, --version) or is refused: the program prints
    /// it (AnswerProgramCommandLine) and ends, opening nothing.
    bool Answered() const { return !parsed || help || version; }
};

/// Reads `args` (the program's name first, as argv has it).
ProgramCommandLine ReadProgramCommandLine(const std::vector<std::string>& args);
/// The window's --web: kept as the setting WebListen, which its Start reads (on Windows
/// the one way to set it without the settings tool). Nothing without --web.
void KeepWebListen(const ProgramCommandLine& line, CAppRegistry& settings);
/// Prints the answer to a line that is Answered() (usage and version on standard output,
/// a refusal on standard error) and returns the exit status: 0, or 2 for a refused line.
int AnswerProgramCommandLine(const ProgramCommandLine& line);
/// The usage text.
std::string ProgramUsage(const std::string& program);
