#pragma once
// The window's icons by their numbers (ui/common/resource.h), from the PNG files compiled
// into the program (resources.qrc).

#include "ui/common/resource.h"

#include <QIcon>
#include <QStringList>

/// Registers the resources compiled into the ui library. They live in a static library, so
/// nothing would pull them into the program without this call; it is safe to call repeatedly.
void InitUiResources();

/// Resource paths (":/icons/...") of every size the icon with this number comes in, smallest
/// first; empty for a number that names no icon.
QStringList IconResourcePaths(unsigned nId);

/// The icon with this number in every size it comes in; a null icon for an unknown number or
/// when a file cannot be read.
QIcon LoadIconResource(unsigned nId);
