#pragma once
// CLedButton: an indicator lamp. It draws a flat background, a small lamp icon and its caption
// instead of a button face, shows one state of a table of states at a time, and can fall back
// by itself to a chosen state a set time after it was switched (a one-shot blink).
//
// Threading: a lamp belongs to the user-interface thread; every call is made there.

#include <QAbstractButton>
#include <QColor>
#include <QIcon>

#include <cstdint>
#include <vector>

class QPainter;

// Button style bits that the lamp reads for its layout.
inline constexpr std::uint32_t BS_TYPEMASK = 0x0F;   ///< button-type bits
inline constexpr std::uint32_t BS_OWNERDRAW = 0x0B;  ///< the type a lamp always keeps
inline constexpr std::uint32_t BS_LEFTTEXT = 0x20;   ///< icon at the right, caption left of it
inline constexpr std::uint32_t BS_LEFT = 0x100;
inline constexpr std::uint32_t BS_RIGHT = 0x200;
inline constexpr std::uint32_t BS_CENTER = 0x300;

/// One entry of a lamp's state table.
struct LedState {
    QColor textColor;    ///< caption colour in this state
    QColor bkColor;      ///< fill colour of the whole control in this state
    QIcon icon;          ///< icon of this state; null = no icon
    int iconWidth = 0;   ///< pixels
    int iconHeight = 0;  ///< pixels
};

class CLedButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit CLedButton(QWidget* pParent = nullptr);
    ~CLedButton() override;

    /// Makes a state current. The same state as now changes nothing (a running blink keeps
    /// its time); a number out of range keeps the current state but still restarts the blink.
    void SetState(unsigned nState);
    /// The state shown now.
    unsigned GetState() const { return m_nState; }

    /// Sets up blinking: after each switch to a state other than nReturnState the lamp falls
    /// back to nReturnState nInterval ms later. nTimerId is the caller's own number (0 = never
    /// blink); lamps do not share timers, so two lamps may use the same number. A running
    /// blink is cancelled; the current state is not touched.
    void SetBlink(unsigned nTimerId, unsigned nInterval, unsigned nReturnState);

    /// Loads the icons of states 0 and 1 from resource numbers (0 = leave that state alone).
    /// Stops at the first failure: state 1 is not tried when state 0 failed.
    bool SetIcons(unsigned nIconState0, unsigned nIconState1);
    /// Loads an icon resource for a state at nWidth x nHeight (0 = the icon's own size).
    /// Fails for a state out of range or an icon that cannot be loaded; the state then has no icon.
    bool SetIcon(unsigned nState, unsigned nIconId, int nWidth = 0, int nHeight = 0);
    /// Gives a state this icon (a null icon removes it); its size is the largest the icon has.
    /// Returns false for a state out of range or an icon whose size cannot be read.
    bool SetIconHandle(unsigned nState, const QIcon& icon);
    /// Removes the icon of a state.
    void FreeIcon(unsigned nState);

    /// Rebuilds the table with nCount states, all without icons, in the palette's button colours.
    void SetStateCount(unsigned nCount, bool bRedraw);
    /// Puts every state in the palette's button-text colour on its button colour.
    void ResetColors(bool bRedraw);
    /// Background colour of a state; the palette's button colour for a state out of range.
    QColor GetBkColor(unsigned nState) const;

    /// Sets the layout bits (BS_LEFTTEXT, BS_LEFT/BS_RIGHT/BS_CENTER). The button-type bits are
    /// always kept as BS_OWNERDRAW, so no style turns the lamp back into a check box.
    void SetButtonStyle(std::uint32_t dwStyle, bool bRedraw = true);
    std::uint32_t GetButtonStyle() const { return m_dwStyle; }

    /// A blink timer with the caller's number nIdEvent ran out. Any other number is ignored.
    void OnTimer(unsigned nIdEvent);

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

private:
    void KillBlinkTimer();
    QColor SysColor(QPalette::ColorRole role) const;

    std::vector<LedState> m_states;
    unsigned m_nState = 0;
    unsigned m_nStateCount = 0;
    bool m_bDisabled = false;  ///< the lamp was disabled at the last paint
    std::uint32_t m_dwStyle = BS_OWNERDRAW;
    int m_nTimerActive = 0;  ///< Qt's id of the running blink timer; 0 = none runs
    unsigned m_nBlinkInterval = 150;
    unsigned m_nBlinkTimer = 0;  ///< the caller's blink timer number; 0 = never blink
    unsigned m_nBlinkReturnState = 0;
};
