#pragma once
// The two record grammars as the bridge reads them, kept here as an independent
// reader so the tools' bytes are checked against the grammar, not against themselves.

#include <cstdint>
#include <string>
#include <vector>

struct GrammarPassing {
    uint32_t transponder = 0;
    double seconds = 0.0;
};

struct GrammarResult {
    std::vector<GrammarPassing> passings;
    int statusMarks = 0;
};

/// '$', 18 hex digits (2, 2, 6 transponder, 8 milliseconds), anything, CR.
GrammarResult DecodeTranx2Stream(const std::string& bytes);
/// SOH resets; '@' TAB, 7 TAB-ended fields (3rd transponder, 4th seconds), anything, CR.
GrammarResult DecodeTranx25Stream(const std::string& bytes);
