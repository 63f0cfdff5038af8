#pragma once
// Number texts as the dialogs read and write them.

#include <QString>

/// ParseDecimal (ui/common/dialog_text.h) of a field's text.
int ParseDecimal(const QString& text);
