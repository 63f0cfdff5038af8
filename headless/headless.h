#pragma once
// The program's way into the bridge without a window, chosen in main before anything of
// the window's toolkit exists.

#include <optional>
#include <string>

/// Runs the bridge without a window until it is asked to end, from the settings file
/// beside the program (only read); `program` is the name it was started by, `web` where
/// to serve the web view in place of the setting WebListen (--web). Returns the process's
/// exit status (HeadlessExit, headless_bridge.h).
int RunHeadless(const std::string& program, const std::optional<std::string>& web = std::nullopt);

/// Windows: a program made for the window has no console of its own. This attaches it to
/// the console of the program that started it (a command prompt), so that what it prints
/// shows there and Ctrl+C reaches it; output that was redirected stays where it goes.
/// False when there is no such console. Elsewhere it does nothing and returns true.
bool AttachToStartingConsole();
