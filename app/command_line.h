#pragma once
// Every program's command line, read one way: "--name VALUE" or "--name=VALUE" for an
// option with a value, "--name" for a switch, "--help" or "-h" anywhere. A line that
// cannot be read gets the same words, and the same exit status, from every program, and
// each names itself by the name it was started by (the package installs the tools under
// names of its own).

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/cli_numbers.h"

/// One option a program takes.
struct CommandLineOption {
    std::string name;  ///< as typed, dashes included: "--com"
    /// An option with a value: reads it, false when the value is bad. Empty for a switch.
    std::function<bool(const std::string& value)> read;
    /// A switch: set when it is given (a value written "--name=..." is ignored).
    bool* flag = nullptr;
};

/// An option with a value.
CommandLineOption ValueOption(std::string name, std::function<bool(const std::string& value)> read);
/// A switch.
CommandLineOption SwitchOption(std::string name, bool& flag);

/// Reads a decimal integer in [min, max] into `field`; false, `field` untouched, when
/// the text is not one.
template <class Integer>
bool ReadInteger(const std::string& text, long long min, long long max, Integer& field)
{
    long long number = 0;
    if (!ParseInteger(text, min, max, number))
        return false;
    field = static_cast<Integer>(number);
    return true;
}

/// An option whose value is a decimal integer in [min, max], kept in `field`.
template <class Integer>
CommandLineOption IntegerOption(std::string name, long long min, long long max, Integer& field)
{
    return ValueOption(std::move(name),
                       [min, max, &field](const std::string& value) { return ReadInteger(value, min, max, field); });
}

/// An option whose value is a finite decimal number in [min, max], kept in `field`.
CommandLineOption NumberOption(std::string name, double min, double max, double& field);

/// Reads the arguments after the program name by `options`, in order; "--help" and "-h"
/// set `help`. False with `error` set at the first argument it cannot take: "unknown
/// option NAME", "NAME needs a value" or "bad value for NAME: 'VALUE'".
bool ReadCommandLineOptions(const std::vector<std::string>& args, const std::vector<CommandLineOption>& options,
                            bool& help, std::string& error);

/// Exit status of every program for a command line it cannot read.
inline constexpr int kCommandLineRefused = 2;

/// The name a program was started by, for its usage and its messages: the last part of
/// `argv0` (without ".exe" on Windows); `fallback` when that is empty.
std::string ProgramName(const char* argv0, const char* fallback);

/// What --version prints: "<program> (VavizodudOd) <the project's version>".
std::string VersionLine(const std::string& program);

/// How every program's main answers its command line before doing anything: a line
/// that could not be read gets "<program>: <error>" and the usage on stderr and ends
/// the program with kCommandLineRefused; --help gets the usage on stdout, and --version
/// (without --help) the version line, and ends it with 0. -1: go on.
int AnswerCommandLine(const std::string& program, bool parsed, bool help, bool version, const std::string& error,
                      const std::string& usage);
