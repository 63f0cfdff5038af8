#pragma once
// The indicator lamp's behaviour, written once for both windows: which state shows, the
// one-shot blink back to a chosen state, and where the icon and the caption go. Each
// window's CLedButton keeps the state table's icons and colours, its timers and its
// drawing, and derives from CLedCore for the rest.
//
// Threading: a lamp belongs to the user-interface thread; every call is made there.

#include <cstdint>

/// Layout bits of a lamp's button style (the values of the button styles they stand for).
namespace led_style {
inline constexpr std::uint32_t kTypeMask = 0x0F;  ///< button-type bits
inline constexpr std::uint32_t kOwnerDraw = 0x0B;  ///< the type a lamp always keeps
inline constexpr std::uint32_t kLeftText = 0x20;  ///< icon at the right, caption left of it
inline constexpr std::uint32_t kAlignMask = 0x300;
inline constexpr std::uint32_t kRight = 0x200;
inline constexpr std::uint32_t kCenter = 0x300;
}  // namespace led_style

/// Pixels between the icon column and the caption, whether or not the state has an icon.
inline constexpr int kLedIconGap = 3;

/// A rectangle in pixels; right and bottom are outside it.
struct LedBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

/// Where a lamp draws its icon and its caption.
struct LedLayout {
    int iconLeft = 0;
    int iconTop = 0;  ///< centred in the item; above the item when the icon is higher
    LedBox text;  ///< the caption's area beside the icon column
};

enum class LedAlign { Left, Center, Right };

/// The icon column at one edge of the item (the right one with kLeftText), a gap of 3
/// pixels whether or not the state has an icon, and the caption's area in the rest.
LedLayout LayOutLed(const LedBox& item, int iconWidth, int iconHeight, std::uint32_t style);
/// The caption's horizontal alignment: kCenter exactly centres it, else kRight puts it
/// at the right, else it is left-aligned.
LedAlign LedCaptionAlign(std::uint32_t style);
/// The measured caption block moved into the text area: aligned as the style says,
/// centred vertically; halves truncate toward zero.
LedBox PlaceLedCaption(const LedBox& textArea, int blockWidth, int blockHeight, std::uint32_t style);

class CLedCore {
public:
    CLedCore() = default;
    CLedCore(const CLedCore&) = delete;
    CLedCore& operator=(const CLedCore&) = delete;
    virtual ~CLedCore() = default;

    /// Makes a state current. The same state as now changes nothing (a running blink keeps
    /// its time); a number out of range keeps the current state but still restarts the blink.
    void SetState(unsigned nState);
    /// The state shown now.
    unsigned GetState() const { return m_nState; }

    /// Sets up blinking: after each switch to a state other than nReturnState the lamp falls
    /// back to nReturnState nInterval ms later. nTimerId is the caller's own number (0 = never
    /// blink); each lamp has its own timers, so two lamps may use the same number. A running
    /// blink is cancelled; the current state is not touched.
    void SetBlink(unsigned nTimerId, unsigned nInterval, unsigned nReturnState);

    /// Loads the icons of states 0 and 1 from resource numbers (0 = leave that state alone).
    /// Stops at the first failure: state 1 is not tried when state 0 failed.
    bool SetIcons(unsigned nIconState0, unsigned nIconState1);
    /// Loads an icon resource for a state at nWidth x nHeight (0 = the icon's own size).
    /// Fails for a state out of range or an icon that cannot be loaded; the state then has no icon.
    virtual bool SetIcon(unsigned nState, unsigned nIconId, int nWidth = 0, int nHeight = 0) = 0;

    /// Rebuilds the table with nCount states, all without icons, in the button colours.
    void SetStateCount(unsigned nCount, bool bRedraw);
    /// Puts every state in the button-text colour on the button colour.
    virtual void ResetColors(bool bRedraw) = 0;

    /// A blink timer with the caller's number nIdEvent ran out. Any other number is ignored.
    void OnTimer(unsigned nIdEvent);

protected:
    /// Frees every state's icon and makes nCount states with no icon.
    virtual void ResizeStateTable(unsigned nCount) = 0;
    /// Starts the blink timer with the caller's number; returns the toolkit's handle of
    /// it, never 0 for a running timer.
    virtual std::uintptr_t StartBlinkTimer(unsigned nTimerId, unsigned nInterval) = 0;
    virtual void StopBlinkTimer(std::uintptr_t nTimerActive) = 0;
    /// Asks for the whole lamp to be drawn again, background included.
    virtual void Redraw() = 0;

    /// Stops the running blink timer, if any.
    void KillBlinkTimer();
    /// For the toolkit lamp's destructor: stops the blink and frees every state's icon.
    void DestroyStates();

    unsigned m_nState = 0;
    unsigned m_nStateCount = 0;
    std::uintptr_t m_nTimerActive = 0;  ///< the running blink timer; 0 = none runs
    unsigned m_nBlinkInterval = 150;
    unsigned m_nBlinkTimer = 0;  ///< the caller's blink timer number; 0 = never blink
    unsigned m_nBlinkReturnState = 0;
};
