#include "tools/settings_tool/settings_cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "app/cli_numbers.h"
#include "app/command_line.h"
#include "settings/app_registry.h"

namespace {

constexpr char kMagic[] = "DOZUZI";
constexpr std::size_t kMagicLength = sizeof(kMagic) - 1;

/// The values the bridge reads, by their names as it reads them.
constexpr const char* kKnownKeys[] = {kKeyComPortTolTx, kKeyComType,   kKeyProtocolType, kKeyComPortDec,
                                      kKeyIPPort,       kKeyIPAddress, kKeyReconnect,    kKeyMinLapMs};

/// The name the bridge reads that `name` differs from only in the case of its letters;
/// null when there is none (or it is that name). The bridge matches names exactly, so
/// such a value would be written and never read.
const char* MisspeltKey(const std::string& name)
{
    for (const char* key : kKnownKeys) {
        if (name == key || name.size() != std::strlen(key))
            continue;
        bool same = true;
        for (std::size_t i = 0; same && i < name.size(); ++i)
            same =
                std::tolower(static_cast<unsigned char>(name[i])) == std::tolower(static_cast<unsigned char>(key[i]));
        if (same)
            return key;
    }
    return nullptr;
}

struct Command {
    std::string name;
    std::string valueName;
    std::string value;
};

bool IsWrite(const Command& command)
{
    return command.name == "set-int" || command.name == "set-string";
}

bool ParseCommands(const std::vector<std::string>& args, std::size_t first, std::vector<Command>& commands,
                   std::string& error)
{
    for (std::size_t i = first; i < args.size();) {
        Command command;
        command.name = args[i++];
        std::size_t operands = 0;
        if (command.name == "set-int" || command.name == "set-string")
            operands = 2;
        else if (command.name == "get" || command.name == "get-int" || command.name == "get-string")
            operands = 1;
        else if (command.name != "dump") {
            error = "unknown command " + command.name;
            return false;
        }
        if (args.size() - i < operands) {
            error = command.name + " needs " + (operands == 2 ? "a name and a value" : "a name");
            return false;
        }
        if (operands >= 1)
            command.valueName = args[i++];
        if (operands == 2)
            command.value = args[i++];
        if (operands >= 1 && (command.valueName.empty() || command.valueName.find(',') != std::string::npos)) {
            error = "a value name is not empty and has no comma: \"" + command.valueName + "\"";
            return false;
        }
        if (IsWrite(command)) {
            if (const char* key = MisspeltKey(command.valueName)) {
                error = command.name + " " + command.valueName + ": the bridge reads " + key
                        + " (names are matched exactly)";
                return false;
            }
        }
        if (command.name == "set-int") {
            long long number = 0;
            if (!ParseInteger(command.value, -2147483648LL, 2147483647LL, number)) {
                error = "set-int " + command.valueName + ": not a 32-bit integer: \"" + command.value + "\"";
                return false;
            }
            // A minimum no run can use would only be refused by the bridge later.
            if (command.valueName == kKeyMinLapMs && (number < kMinLapMsOff || number > kMinLapMsHighest)) {
                error = "set-int MinLapMs: the minimum lap is " + std::to_string(kMinLapMsOff) + " (off) to "
                        + std::to_string(kMinLapMsHighest) + " milliseconds, not " + command.value;
                return false;
            }
        }
        commands.push_back(command);
    }
    if (commands.empty()) {
        error = "no command given";
        return false;
    }
    return true;
}

// What the path holds before anything is done to it.
enum class FileState { Missing, Empty, Settings, Foreign, Unreadable };

FileState Inspect(const std::string& path, std::string& error)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return FileState::Missing;
        error = path + ": " + std::strerror(errno);
        return FileState::Unreadable;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        return FileState::Unreadable;
    }
    if (info.st_size == 0)
        return FileState::Empty;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return FileState::Unreadable;
    }
    char head[kMagicLength] = {};
    std::size_t got = 0;
    while (got < kMagicLength) {
        const ssize_t n = ::read(fd, head + got, kMagicLength - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got == kMagicLength && std::memcmp(head, kMagic, kMagicLength) == 0)
        return FileState::Settings;
    error = path + ": not a settings file (it does not begin with " + kMagic + "); left as it is";
    return FileState::Foreign;
}

const char* Text(const std::string& text)
{
    return text.c_str();
}

int Run(const std::string& program, CAppRegistry& registry, const std::vector<Command>& commands, std::ostream& out,
        std::ostream& err)
{
    int status = kSettingsToolOk;
    for (const Command& command : commands) {
        if (command.name == "set-int") {
            long long number = 0;
            ParseInteger(command.value, -2147483648LL, 2147483647LL, number);
            registry.SetInt(kRootMiscl, kSubKeyMiscl, Text(command.valueName), static_cast<int>(number));
        } else if (command.name == "set-string") {
            registry.SetString(kRootMiscl, kSubKeyMiscl, Text(command.valueName), Text(command.value));
        } else if (command.name == "dump") {
            for (const RegEntry& entry : registry.RegFile().Entries())
                out << CRegFile::FormatRecord(entry) << '\n';
        } else {
            // Looked up in the entries directly: a read through the settings object would
            // create a missing value.
            const RegEntry* pFound = nullptr;
            for (const RegEntry& entry : registry.RegFile().Entries()) {
                if (entry.root == kRootMiscl && entry.subKey == kSubKeyMiscl && entry.valueName == command.valueName) {
                    pFound = &entry;
                    break;
                }
            }
            if (pFound == nullptr) {
                err << program << ": no value " << command.valueName << '\n';
                status = kSettingsToolMissingValue;
                continue;
            }
            if (command.name == "get-int" || (command.name == "get" && pFound->text.empty()))
                out << std::to_string(pFound->number) << '\n';  // digits whatever the stream's locale
            else
                out << pFound->text << '\n';
        }
    }
    return status;
}

}  // namespace

std::string SettingsToolUsage(const std::string& program)
{
    return "usage: " + program
           + " FILE COMMAND [ARGS] [COMMAND [ARGS]]...\n"
             "       "
           + program
           + " --help | --version\n"
             "Reads and writes a VavizodudOd settings file (values under root 0x80000003, subkey Miscl).\n"
             "  set-int NAME N        set the number of a value\n"
             "  set-string NAME TEXT  set the text of a value\n"
             "  get-int NAME          print the number of a value\n"
             "  get-string NAME       print the text of a value\n"
             "  get NAME              print the text of a value, or its number when it has no text\n"
             "  dump                  print every record: root,subkey,name,number,text\n"
             "Names are matched exactly; a name the bridge reads written in other letter case, and a\n"
             "MinLapMs outside 0 to 3600000, are refused.\n"
             "Commands run in order. Without set-... the file is only read; with set-... it is\n"
             "created when missing and written once at the end. A file that does not begin like a\n"
             "settings file, or is damaged otherwise, is never written. Exit status: 0 fine, 1 the\n"
             "file could not be read or written, or is damaged, 2 bad command line, 3 a value asked\n"
             "for is missing.\n";
}

int RunSettingsTool(const std::string& program, const std::vector<std::string>& args, std::ostream& out,
                    std::ostream& err)
{
    const std::string prefix = program + ": ";
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        out << SettingsToolUsage(program);
        return kSettingsToolOk;
    }
    if (!args.empty() && args[0] == "--version") {
        out << VersionLine(program) << '\n';
        return kSettingsToolOk;
    }
    std::vector<Command> commands;
    std::string error;
    // A file whose name begins with a dash is given as ./-name, as to any other program.
    if (!args.empty() && args[0].size() > 1 && args[0][0] == '-')
        error = "unknown option " + args[0].substr(0, args[0].find('='));
    else if (args.empty())
        error = "no file given";
    if (!error.empty() || !ParseCommands(args, 1, commands, error)) {
        err << prefix << error << '\n' << SettingsToolUsage(program);
        return kSettingsToolBadCommandLine;
    }
    const std::string& path = args[0];
    bool writes = false;
    for (const Command& command : commands)
        writes = writes || IsWrite(command);

    const FileState state = Inspect(path, error);
    if (state == FileState::Foreign || state == FileState::Unreadable) {
        err << prefix << error << '\n';
        return kSettingsToolFailed;
    }

    if (!writes) {
        if (state == FileState::Missing) {
            err << prefix << path << ": no such file\n";
            return kSettingsToolFailed;
        }
        CAppRegistry registry(path, SettingsAccess::ReadOnly);
        if (!registry.LoadErrorMessage().empty()) {
            err << prefix << path << ": " << registry.LoadErrorMessage() << '\n';
            return kSettingsToolFailed;
        }
        // A value the reader refused would read as missing, and a number beyond 32 bits
        // as some other number: the file is said to be damaged instead.
        if (!registry.RegFile().LoadDamage().empty()) {
            err << prefix << path << ": damaged: " << registry.RegFile().LoadDamage() << '\n';
            return kSettingsToolFailed;
        }
        return Run(program, registry, commands, out, err);
    }

    int status = kSettingsToolOk;
    std::vector<RegEntry> expected;
    {
        CAppRegistry registry(path);
        // Another process (a running bridge) holds the file: the library then writes
        // nothing at the end, and the changes would be lost without a word.
        if (!registry.LoadErrorMessage().empty() || registry.RegFile().Path().empty()) {
            err << prefix << path << ": nothing written: "
                << (registry.LoadErrorMessage().empty() ? "could not be opened" : registry.LoadErrorMessage()) << '\n';
            return kSettingsToolFailed;
        }
        // Nothing is saved over a damaged file: it may be all there is of the settings.
        if (!registry.RegFile().LoadDamage().empty()) {
            err << prefix << path << ": nothing written: damaged: " << registry.RegFile().LoadDamage()
                << "; put a good copy in its place, or remove it and make it again\n";
            return kSettingsToolFailed;
        }
        status = Run(program, registry, commands, out, err);
        expected = registry.RegFile().Entries();
    }
    // The library writes at the end without saying whether it could; read it back.
    CAppRegistry written(path, SettingsAccess::ReadOnly);
    if (!written.LoadErrorMessage().empty()) {
        err << prefix << path << ": not written (" << written.LoadErrorMessage() << ")\n";
        return kSettingsToolFailed;
    }
    const std::vector<RegEntry>& entries = written.RegFile().Entries();
    bool same = entries.size() == expected.size();
    for (std::size_t i = 0; same && i < entries.size(); ++i)
        same = CRegFile::FormatRecord(entries[i]) == CRegFile::FormatRecord(expected[i]);
    if (!same) {
        err << prefix << path << ": could not be written\n";
        return kSettingsToolFailed;
    }
    return status;
}
