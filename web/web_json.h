#pragma once
// JSON text for the web view: strings escaped so that any bytes may come in (a decoder's,
// a device's name) and valid JSON in valid UTF-8 always goes out.

#include <string>

/// Appends `text` to `out` as a JSON string, quotes included. Control bytes become
/// \u00XX (\n, \t ... as their short forms), bytes that are no valid UTF-8 each become
/// U+FFFD, and "<", ">" and "&" are written as \u003c, \u003e and \u0026, so that the
/// text stays inert wherever a page might put it.
void AppendJsonString(std::string& out, const std::string& text);
/// The same as a new string.
std::string JsonString(const std::string& text);
/// A number as JSON writes it, in any locale: "61.25", "0", never "61,25"; NaN and the
/// infinities, which JSON has no form for, as null.
std::string JsonNumber(double value, int decimals);
