// vavi-settings: reads and writes the bridge's settings file (see settings_cli.h).

#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "tools/settings_tool/settings_cli.h"

int main(int argc, char** argv)
{
    return RunSettingsTool(ProgramName(argv[0], "vavi-settings"), std::vector<std::string>(argv + 1, argv + argc),
                           std::cout, std::cerr);
}
