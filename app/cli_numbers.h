#pragma once
// Strict number parsing for command-line options: the whole text must be the number.

#include <string>

/// Decimal integer in [min, max].
bool ParseInteger(const std::string& text, long long min, long long max, long long& value);
/// Finite decimal number in [min, max].
bool ParseNumber(const std::string& text, double min, double max, double& value);
