#include "platform/platform.h"
#include "settings/app_registry.h"
#include "settings/reg_file.h"

// In a translation unit of its own: only a program that uses the settings pulls it in
// from the library, and only such a program loads and writes the settings file. The
// window takes no arguments: a program started with any answers its command line or runs
// the bridge without a window, so it only reads the file, and neither creates, tidies
// nor writes it.
CAppRegistry theRegistry(std::string(),
                         plat::ProgramHasArguments() ? SettingsAccess::ReadOnly : SettingsAccess::ReadWrite);
