#pragma once
// Dialog units to pixels: a horizontal unit is a quarter of the font's average character
// width (over the letters A-Z and a-z), a vertical unit an eighth of its height, so a
// window laid out in dialog units grows with its font.

#include <QFont>
#include <QRect>

class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font);

    /// Pixels for a horizontal distance in dialog units, rounded.
    int X(int du) const;
    /// Pixels for a vertical distance in dialog units, rounded.
    int Y(int du) const;
    /// The rectangle left, top, width x height in dialog units; its edges are converted
    /// one by one, so rectangles that touch in dialog units touch in pixels.
    QRect Rect(int left, int top, int width, int height) const;
    /// Size width x height in dialog units.
    QSize Size(int width, int height) const;

    int BaseX() const { return m_nBaseX; }
    int BaseY() const { return m_nBaseY; }

private:
    int m_nBaseX = 1;  ///< average character width, pixels
    int m_nBaseY = 1;  ///< character height, pixels
};
