#include "ui/qt/dialog_units.h"

#include <QFontMetrics>

#include <algorithm>

namespace {

// a * b / c rounded half away from zero, as Windows' MulDiv rounds.
int MulDiv(int a, int b, int c)
{
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

}  // namespace

CDialogUnits::CDialogUnits(const QFont& font)
{
    // The average width over the letters of the alphabet, rounded: a font's own
    // average-width figure is often narrower than its letters, and captions sized in
    // dialog units would then be cut.
    static const QString kAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QFontMetrics metrics(font);
    const int nLetters = static_cast<int>(kAlphabet.size());
    m_nBaseX = std::max(1, (metrics.horizontalAdvance(kAlphabet) + nLetters / 2) / nLetters);
    m_nBaseY = std::max(1, metrics.height());
}

int CDialogUnits::X(int du) const
{
    return MulDiv(du, m_nBaseX, 4);
}

int CDialogUnits::Y(int du) const
{
    return MulDiv(du, m_nBaseY, 8);
}

QRect CDialogUnits::Rect(int left, int top, int width, int height) const
{
    const int x = X(left);
    const int y = Y(top);
    return QRect(x, y, X(left + width) - x, Y(top + height) - y);
}

QSize CDialogUnits::Size(int width, int height) const
{
    return QSize(X(width), Y(height));
}
