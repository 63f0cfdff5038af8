#include "tools/common/tool_options.h"

#include <cstdio>
#include <utility>

ToolOption ValueOption(std::string name, std::function<bool(const std::string& value)> read)
{
    ToolOption option;
    option.name = std::move(name);
    option.read = std::move(read);
    return option;
}

ToolOption SwitchOption(std::string name, bool& flag)
{
    ToolOption option;
    option.name = std::move(name);
    option.flag = &flag;
    return option;
}

ToolOption NumberOption(std::string name, double min, double max, double& field)
{
    return ValueOption(std::move(name), [min, max, &field](const std::string& value) {
        return ParseNumber(value, min, max, field);
    });
}

bool ReadToolOptions(const std::vector<std::string>& args, const std::vector<ToolOption>& options, bool& help,
                     std::string& error)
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
        const ToolOption* option = nullptr;
        for (const ToolOption& candidate : options)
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

int AnswerCommandLine(const char* tool, bool parsed, bool help, const std::string& error, const std::string& usage,
                      int failStatus)
{
    if (!parsed) {
        std::fprintf(stderr, "%s: %s\n%s", tool, error.c_str(), usage.c_str());
        return failStatus;
    }
    if (help) {
        std::printf("%s", usage.c_str());
        return 0;
    }
    return -1;
}
