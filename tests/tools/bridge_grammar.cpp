#include "bridge_grammar.h"

#include <cctype>
#include <cstdlib>

#include "platform/c_number.h"

namespace {

uint32_t HexValue(unsigned char c)
{
    // toupper as the C locale has it: a Turkish locale, say, would leave 'i' alone.
    if (c >= 'a' && c <= 'z')
        c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return c;
}

}  // namespace

GrammarResult DecodeTranx2Stream(const std::string& bytes)
{
    GrammarResult result;
    int step = 0;
    uint32_t fields[4] = {};
    for (unsigned char c : bytes) {
        if (step == 0) {
            if (c == '$') {
                step = 1;
                fields[0] = fields[1] = fields[2] = fields[3] = 0;
            } else if (c == '#') {
                ++result.statusMarks;
            }
        } else if (step <= 18) {
            const int field = step <= 2 ? 0 : step <= 4 ? 1 : step <= 10 ? 2 : 3;
            fields[field] = (fields[field] << 4) | HexValue(c);
            ++step;
        } else if (c == '\r') {
            step = 0;
            result.passings.push_back({fields[2], static_cast<double>(fields[3]) * 0.001});
        }
    }
    return result;
}

GrammarResult DecodeTranx25Stream(const std::string& bytes)
{
    GrammarResult result;
    int step = 0;
    uint32_t transponder = 0;
    std::string timeText;
    double time = 0.0;
    for (unsigned char c : bytes) {
        if (c == 0x01)
            step = 0;
        if (step == 0) {
            if (c == '@') {
                step = 1;
                transponder = 0;
                time = 0.0;
                timeText.clear();
            } else if (c == '#') {
                ++result.statusMarks;
            }
        } else if (step == 1) {
            step = c == '\t' ? 2 : 0;
        } else if (step == 4) {
            if (c == '\t')
                step = 5;
            else
                transponder = transponder * 10 + (std::isdigit(c) ? c - '0' : 0);
        } else if (step == 5) {
            if (c == '\t') {
                time = plat::CLocaleAtof(timeText.c_str());
                step = 6;
            } else {
                timeText += static_cast<char>(c);
            }
        } else if (step <= 8) {
            if (c == '\t')
                ++step;
        } else if (step == 9 && c == '\r') {
            step = 0;
            result.passings.push_back({transponder, time});
        }
    }
    return result;
}
