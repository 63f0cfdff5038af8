#pragma once
// Identifiers of the window's dialogs, controls, menu command and strings (shared with
// the Windows window in ui/common/resource.h). Each control carries its identifier's
// name as its object name ("IDC_START"), so the window can be inspected the way its
// template describes it.

#include "app/version.h"
#include "ui/common/resource.h"

#include <QString>

// The dialog results; Windows has them from its own headers.
constexpr unsigned IDOK = 1;
constexpr unsigned IDCANCEL = 2;

/// The string-table text with this number; empty for a number with no text.
QString LoadStringResource(unsigned nId);

/// The window's own name, used as its title and the title of its message boxes.
inline constexpr char kAppTitle[] = TEXT_APP_TITLE;
/// The version shown in the About box.
inline constexpr char kAppVersionText[] = TEXT_APP_VERSION;
