#pragma once
// Numbers in the texts this system shares with others (decoder records, SQL statements,
// the settings file, the tools' output) are always in the C locale's form. The C
// library's own readers follow the process locale instead, and the window's toolkit sets
// that from the environment: under de_DE or fr_FR, atof("121.250") stops at the point
// and gives 121. Read such numbers through here.
//
// Threading contract: may be called from any thread at any time; it keeps no state but
// a locale object made once, and neither reads nor changes the process or thread locale.

namespace plat {

/// Reads a number exactly as strtod does in the C locale, whatever locale the process or
/// the calling thread uses: leading blanks (space, \t \n \v \f \r), one sign, decimal
/// digits with an optional point and exponent, the hexadecimal "0x" form, "inf",
/// "infinity", "nan" and "nan(...)", case-insensitive. Reading stops at the first byte that
/// cannot continue the number. `end`, when not null, receives where it stopped (`text`
/// itself when no number was read, which gives 0.0). Out of range gives what strtod
/// gives (HUGE_VAL or a value near zero) and sets errno to ERANGE.
double CLocaleStrtod(const char* text, char** end);

/// atof in the C locale: CLocaleStrtod without the end; no number gives 0.0.
double CLocaleAtof(const char* text);

}  // namespace plat
