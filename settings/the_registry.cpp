#include "settings/app_registry.h"

// In a translation unit of its own: only a program that uses the settings pulls it in
// from the library, and only such a program loads and writes the settings file.
CAppRegistry theRegistry;
