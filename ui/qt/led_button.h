#pragma once
// CLedButton: an indicator lamp. It draws a flat background, a small lamp icon and its caption
// instead of a button face, shows one state of a table of states at a time, and can fall back
// by itself to a chosen state a set time after it was switched (a one-shot blink). The states,
// the blink and the layout are CLedCore's; this class keeps the icons, colours, timers and
// drawing of this toolkit.
//
// Threading: a lamp belongs to the user-interface thread; every call is made there.

#include "ui/common/led_core.h"

#include <QAbstractButton>
#include <QColor>
#include <QIcon>

#include <cstdint>
#include <vector>

class QPainter;

// Button style bits that the lamp reads for its layout.
inline constexpr std::uint32_t BS_TYPEMASK = led_style::kTypeMask;  ///< button-type bits
inline constexpr std::uint32_t BS_OWNERDRAW = led_style::kOwnerDraw;  ///< the type a lamp always keeps
inline constexpr std::uint32_t BS_LEFTTEXT = led_style::kLeftText;  ///< icon at the right, caption left of it
inline constexpr std::uint32_t BS_LEFT = 0x100;
inline constexpr std::uint32_t BS_RIGHT = led_style::kRight;
inline constexpr std::uint32_t BS_CENTER = led_style::kCenter;

/// One entry of a lamp's state table.
struct LedState {
    QColor textColor;  ///< caption colour in this state
    QColor bkColor;  ///< fill colour of the whole control in this state
    QIcon icon;  ///< icon of this state; null = no icon
    int iconWidth = 0;  ///< pixels
    int iconHeight = 0;  ///< pixels
};

class CLedButton : public QAbstractButton, public CLedCore {
    Q_OBJECT

public:
    explicit CLedButton(QWidget* pParent = nullptr);
    ~CLedButton() override;

    bool SetIcon(unsigned nState, unsigned nIconId, int nWidth = 0, int nHeight = 0) override;
    /// Gives a state this icon (a null icon removes it); its size is the largest the icon has.
    /// Returns false for a state out of range or an icon whose size cannot be read.
    bool SetStateIcon(unsigned nState, const QIcon& icon);
    /// Removes the icon of a state.
    void FreeIcon(unsigned nState);

    /// Puts every state in the palette's button-text colour on its button colour.
    void ResetColors(bool bRedraw) override;
    /// Background colour of a state; the palette's button colour for a state out of range.
    QColor GetBkColor(unsigned nState) const;

    /// Sets the layout bits (BS_LEFTTEXT, BS_LEFT/BS_RIGHT/BS_CENTER). The button-type bits are
    /// always kept as BS_OWNERDRAW, so no style turns the lamp back into a check box.
    void SetButtonStyle(std::uint32_t dwStyle, bool bRedraw = true);
    std::uint32_t GetButtonStyle() const { return m_dwStyle; }

    QSize sizeHint() const override;

protected:
    /// Fills the rectangle with the current state's background colour.
    virtual void DrawBackground(QPainter& dc, const QRect& rect);

    void paintEvent(QPaintEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;
    void timerEvent(QTimerEvent* pEvent) override;
    bool event(QEvent* pEvent) override;
    bool hitButton(const QPoint& pos) const override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void keyReleaseEvent(QKeyEvent* pEvent) override;

    void ResizeStateTable(unsigned nCount) override;
    /// Qt numbers its timers itself; m_nTimerActive holds Qt's number.
    std::uintptr_t StartBlinkTimer(unsigned nTimerId, unsigned nInterval) override;
    void StopBlinkTimer(std::uintptr_t nTimerActive) override;
    void Redraw() override { update(); }

private:
    QColor SysColor(QPalette::ColorRole role) const;

    std::vector<LedState> m_states;
    bool m_bDisabled = false;  ///< the lamp was disabled at the last paint
    std::uint32_t m_dwStyle = BS_OWNERDRAW;
};
