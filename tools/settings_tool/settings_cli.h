#pragma once
// vavi-settings: reads and writes the bridge's settings file from the command line, so
// that scripts and tests can prepare a settings file and check what the window saved.
//
//   vavi-settings FILE COMMAND [ARGS] [COMMAND [ARGS]]...
//   vavi-settings --help | --version
//
// Commands run in the order given, on the values under root 0x80000003, subkey "Miscl":
//   set-int NAME N        sets the number of a value (creating it)
//   set-string NAME TEXT  sets the text of a value (creating it)
//   get-int NAME          prints the number of a value
//   get-string NAME       prints the text of a value
//   get NAME              prints the text of a value, or its number when the text is empty
//   dump                  prints every record as it is stored: root,subkey,name,number,text
//
// A command list without set-... never touches the file. One with set-... loads the
// file (creating it when missing), applies every command and writes the file once.
// A file that exists but does not start like a settings file is never written.

#include <iosfwd>
#include <string>
#include <vector>

/// Exit status of the tool.
enum SettingsToolStatus : int {
    kSettingsToolOk = 0,
    /// The file could not be read or written.
    kSettingsToolFailed = 1,
    /// A command line it cannot read (kCommandLineRefused, as for every program).
    kSettingsToolBadCommandLine = 2,
    /// A value asked for by get... does not exist (the other commands still ran).
    kSettingsToolMissingValue = 3,
};

/// The usage text, for the program started as `program`.
std::string SettingsToolUsage(const std::string& program);
/// Runs the tool, started as `program`, on `args` (everything after the program name);
/// output goes to `out`, errors to `err`. Returns a SettingsToolStatus.
int RunSettingsTool(const std::string& program, const std::vector<std::string>& args, std::ostream& out,
                    std::ostream& err);
