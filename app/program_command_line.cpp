#include "app/program_command_line.h"

#include "app/command_line.h"
#include "platform/files.h"
#include "settings/reg_file.h"

ProgramCommandLine ReadProgramCommandLine(const std::vector<std::string>& args)
{
    ProgramCommandLine line;
    line.program = ProgramName(args.empty() ? nullptr : args[0].c_str(), "vavizodudod");
    const std::vector<CommandLineOption> known = {
        SwitchOption("--headless", line.headless),
        SwitchOption("--version", line.version),
        ValueOption(kWebOption,
                    [&](const std::string& value) {
                        line.web = value;
                        return true;
                    }),
    };
    const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
    line.parsed = ReadCommandLineOptions(rest, known, line.help, line.error);
    return line;
}

void KeepWebListen(const ProgramCommandLine& line, CAppRegistry& settings)
{
    if (line.web)
        settings.SetString(kRootMiscl, kSubKeyMiscl, kKeyWebListen, line.web->c_str());
}

int AnswerProgramCommandLine(const ProgramCommandLine& line)
{
    const int status =
        AnswerCommandLine(line.program, line.parsed, line.help, line.version, line.error, ProgramUsage(line.program));
    return status < 0 ? 0 : status;
}

std::string ProgramUsage(const std::string& program)
{
#ifdef _WIN32
    const char* const ends = "Ctrl+C, Ctrl+Break, closing the console or the session's end";
#else
    const char* const ends = "SIGTERM, SIGINT (Ctrl+C) or SIGHUP";
#endif
    const std::string executable = plat::files::ExecutablePath();
    const std::string settings = executable.empty() ? "beside the program" : SettingsFileNameFor(executable);
    return "usage: " + program
           + " [--headless] [--web ADDRESS:PORT]\n"
             "Bridges a race timing decoder to a lap-display transmitter. Without an option it\n"
             "opens its window. Settings: "
           + settings
           + "\n"
             "  --headless  no window, no display needed: start a run from the settings at\n"
             "              once, print the run's journal on standard output, reconnect by\n"
             "              itself after a lost link, and end cleanly on\n"
             "              "
           + ends
           + ". The settings are only read.\n"
             "  --web ADDRESS:PORT  serve the live web page of the run there from Start on\n"
             "              (127.0.0.1:8080 this machine only, 0.0.0.0:8080 every network);\n"
             "              the window keeps it as its setting WebListen, --headless uses it\n"
             "              for this run only; an empty ADDRESS:PORT serves none\n"
             "  --help      print this and exit\n"
             "  --version   print the version and exit\n"
             "Exit status: 0 fine; 2 a command line it cannot read, no display for the window,\n"
             "or settings that cannot work (--headless); 3 the transmitter port does not open\n"
             "(--headless).\n";
}
