#include "ui/text_util.h"

#include <climits>

int ParseDecimal(const QString& text)
{
    int pos = 0;
    const int length = static_cast<int>(text.size());
    // The blanks isspace() knows in the C locale.
    while (pos < length && (text[pos] == u' ' || (text[pos] >= u'\t' && text[pos] <= u'\r')))
        ++pos;
    bool bNegative = false;
    if (pos < length && (text[pos] == u'+' || text[pos] == u'-')) {
        bNegative = text[pos] == u'-';
        ++pos;
    }
    long long value = 0;
    for (; pos < length && text[pos] >= u'0' && text[pos] <= u'9'; ++pos) {
        value = value * 10 + (text[pos].unicode() - u'0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;  // saturated; more digits change nothing
    }
    if (bNegative)
        return static_cast<int>(-value < INT_MIN ? INT_MIN : -value);
    return static_cast<int>(value > INT_MAX ? INT_MAX : value);
}
