#pragma once
// Resource numbers of the window and the Qt resource files behind them.

#include <QIcon>
#include <QStringList>

// Icons
constexpr unsigned IDR_MAINFRAME = 128;  ///< application icon, 16 and 32 pixels
constexpr unsigned IDI_LED_BLUE = 132;
constexpr unsigned IDI_LED_YELLOW = 133;
constexpr unsigned IDI_LED_OFF = 134;  ///< grey lamp
constexpr unsigned IDI_LED_RED = 135;
constexpr unsigned IDI_LED_GREEN = 136;

/// Registers the resources compiled into the ui library. They live in a static library, so
/// nothing would pull them into the program without this call; it is safe to call repeatedly.
void InitUiResources();

/// Resource paths (":/icons/...") of every size the icon with this number comes in, smallest
/// first; empty for a number that names no icon.
QStringList IconResourcePaths(unsigned nId);

/// The icon with this number in every size it comes in; a null icon for an unknown number or
/// when a file cannot be read.
QIcon LoadIconResource(unsigned nId);
