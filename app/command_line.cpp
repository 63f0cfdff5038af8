#include "app/command_line.h"

#include <cstdio>
#include <utility>

#include "app/version.h"

CommandLineOption ValueOption(std::string name, std::function<bool(const std::string& value)> read)
{
    CommandLineOption option;
    option.name = std::move(name);
    option.read = std::move(read);
    return option;
}

CommandLineOption SwitchOption(std::string name, bool& flag)
{
    CommandLineOption option;
    option.name = std::move(name);
    option.flag = &flag;
    return option;
}

CommandLineOption NumberOption(std::string name, double min, double max, double& field)
{
    return ValueOption(std::move(name),
                       [min, max, &field](const std::string& value) { return ParseNumber(value, min, max, field); });
}

bool ReadCommandLineOptions(const std::vector<std::string>& args, const std::vector<CommandLineOption>& options,
                            bool& help, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasInlineValue = false;
        const std::size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasInlineValue = true;
        }
        if (name == "--help" || name == "-h") {
            help = true;
            continue;
        }
        const CommandLineOption* option = nullptr;
        for (const CommandLineOption& candidate : options)
            if (candidate.name == name)
                option = &candidate;
        if (option == nullptr) {
            error = "unknown option " + name;
            return false;
        }
        if (option->flag != nullptr) {
            *option->flag = true;
            continue;
        }
        if (!hasInlineValue) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        if (!option->read(value)) {
            error = "bad value for " + name + ": '" + value + "'";
            return false;
        }
    }
    return true;
}

std::string ProgramName(const char* argv0, const char* fallback)
{
    std::string name = argv0 != nullptr ? argv0 : "";
#ifdef _WIN32
    const std::size_t slash = name.find_last_of("\\/:");
#else
    const std::size_t slash = name.rfind('/');
#endif
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
#ifdef _WIN32
    // Typed with or without it, the program is the same one.
    if (name.size() > 4) {
        std::string suffix = name.substr(name.size() - 4);
        for (char& c : suffix)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (suffix == ".exe")
            name.erase(name.size() - 4);
    }
#endif
    return name.empty() ? fallback : name;
}

std::string VersionLine(const std::string& program)
{
    return program + " (VavizodudOd) " VAVI_VERSION_TEXT;
}

int AnswerCommandLine(const std::string& program, bool parsed, bool help, bool version, const std::string& error,
                      const std::string& usage)
{
    if (!parsed) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), error.c_str(), usage.c_str());
        return kCommandLineRefused;
    }
    if (help) {
        std::printf("%s", usage.c_str());
        return 0;
    }
    if (version) {
        std::printf("%s\n", VersionLine(program).c_str());
        return 0;
    }
    return -1;
}
