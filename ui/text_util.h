#pragma once
// Number texts as the dialogs read and write them.

#include <QString>

/// Reads a decimal integer the way the C library's atoi does: leading blanks skipped,
/// an optional sign, then digits up to the first other character; no digits give 0.
/// Numbers beyond the int range stop at INT_MAX or INT_MIN instead of overflowing.
int ParseDecimal(const QString& text);
