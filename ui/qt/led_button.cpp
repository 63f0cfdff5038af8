#include "ui/qt/led_button.h"

#include "ui/qt/icon_resources.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimerEvent>

#include <algorithm>
#include <climits>

namespace {

// Shortest and longest timer period; a 0 ms blink would otherwise fire on every idle pass.
constexpr unsigned kMinTimerInterval = 10;
constexpr unsigned kMaxTimerInterval = INT_MAX;

QSize LargestSize(const QList<QSize>& sizes)
{
    QSize best;
    for (const QSize& size : sizes) {
        if (!best.isValid() || size.width() * size.height() > best.width() * best.height())
            best = size;
    }
    return best;
}

// The icon resource at the requested size; 0 in a dimension keeps the file's own.
QIcon LoadIconAtSize(unsigned nIconId, int nWidth, int nHeight)
{
    QIcon icon = LoadIconResource(nIconId);
    if (icon.isNull() || (nWidth <= 0 && nHeight <= 0))
        return icon;
    const QList<QSize> sizes = icon.availableSizes();
    // Prefer the size that was asked for; scale the largest one otherwise.
    QSize source = LargestSize(sizes);
    for (const QSize& size : sizes) {
        if ((nWidth <= 0 || size.width() == nWidth) && (nHeight <= 0 || size.height() == nHeight))
            source = size;
    }
    const QSize target(nWidth > 0 ? nWidth : source.width(), nHeight > 0 ? nHeight : source.height());
    const QPixmap pixmap = icon.pixmap(source).scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return QIcon(pixmap);
}

}  // namespace

CLedButton::CLedButton(QWidget* pParent) : QAbstractButton(pParent)
{
    InitUiResources();
    // A lamp is never operated, so it takes no part in keyboard focus.
    setFocusPolicy(Qt::NoFocus);
    SetStateCount(2, false);
}

CLedButton::~CLedButton()
{
    DestroyStates();
}

std::uintptr_t CLedButton::StartBlinkTimer(unsigned, unsigned nInterval)
{
    const unsigned nPeriod = std::clamp(nInterval, kMinTimerInterval, kMaxTimerInterval);
    return static_cast<std::uintptr_t>(startTimer(static_cast<int>(nPeriod), Qt::PreciseTimer));
}

void CLedButton::StopBlinkTimer(std::uintptr_t nTimerActive)
{
    killTimer(static_cast<int>(nTimerActive));
}

bool CLedButton::SetIcon(unsigned nState, unsigned nIconId, int nWidth, int nHeight)
{
    if (nState >= m_nStateCount)
        return false;
    const QIcon icon = LoadIconAtSize(nIconId & 0xFFFF, nWidth, nHeight);
    const bool bStored = SetStateIcon(nState, icon);
    // An icon that cannot be loaded leaves the state without one, and the caller is told.
    return bStored && !icon.isNull();
}

bool CLedButton::SetStateIcon(unsigned nState, const QIcon& icon)
{
    if (nState >= m_states.size())
        return false;
    FreeIcon(nState);
    if (!icon.isNull()) {
        const QSize size = LargestSize(icon.availableSizes());
        if (!size.isValid() || size.isEmpty())
            return false;
        LedState& state = m_states[nState];
        state.icon = icon;
        state.iconWidth = size.width();
        state.iconHeight = size.height();
    }
    update();
    return true;
}

void CLedButton::FreeIcon(unsigned nState)
{
    if (nState >= m_states.size())
        return;
    LedState& state = m_states[nState];
    state.icon = QIcon();
    state.iconWidth = 0;
    state.iconHeight = 0;
}

void CLedButton::ResizeStateTable(unsigned nCount)
{
    for (unsigned n = 0; n < m_states.size(); ++n)
        FreeIcon(n);
    m_states.clear();
    m_states.resize(nCount);
}

void CLedButton::ResetColors(bool bRedraw)
{
    const QColor text = SysColor(QPalette::ButtonText);
    const QColor face = SysColor(QPalette::Button);
    for (LedState& state : m_states) {
        state.textColor = text;
        state.bkColor = face;
    }
    if (bRedraw)
        update();
}

QColor CLedButton::GetBkColor(unsigned nState) const
{
    if (nState >= m_nStateCount)
        return SysColor(QPalette::Button);
    return m_states[nState].bkColor;
}

void CLedButton::SetButtonStyle(std::uint32_t dwStyle, bool bRedraw)
{
    m_dwStyle = (dwStyle & ~BS_TYPEMASK) | BS_OWNERDRAW;
    if (bRedraw)
        update();
}

QSize CLedButton::sizeHint() const
{
    int nIconWidth = 0;
    int nIconHeight = 0;
    for (const LedState& state : m_states) {
        nIconWidth = std::max(nIconWidth, state.iconWidth);
        nIconHeight = std::max(nIconHeight, state.iconHeight);
    }
    const QFontMetrics fm(font());
    const QSize textSize = fm.size(Qt::TextShowMnemonic, text());
    return {nIconWidth + kLedIconGap + textSize.width(), std::max(nIconHeight, textSize.height())};
}

void CLedButton::DrawBackground(QPainter& dc, const QRect& rect)
{
    dc.fillRect(rect, GetBkColor(m_nState));
}

void CLedButton::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    const QRect rcItem = rect();
    m_bDisabled = !isEnabled();

    DrawBackground(dc, rcItem);

    QColor textColor = SysColor(QPalette::ButtonText);
    QIcon icon;
    int nIconWidth = 0;
    int nIconHeight = 0;
    if (m_nState < m_states.size()) {
        const LedState& state = m_states[m_nState];
        textColor = state.textColor;
        icon = state.icon;
        nIconWidth = state.iconWidth;
        nIconHeight = state.iconHeight;
    }

    const LedBox item{rcItem.left(), rcItem.top(), rcItem.left() + rcItem.width(), rcItem.top() + rcItem.height()};
    const LedLayout layout = LayOutLed(item, nIconWidth, nIconHeight, m_dwStyle);
    const QRect rcText(layout.text.left, layout.text.top, layout.text.Width(), layout.text.Height());

    if (!icon.isNull()) {
        const QIcon::Mode mode = m_bDisabled ? QIcon::Disabled : QIcon::Normal;
        const QSize iconSize(nIconWidth, nIconHeight);
        dc.drawPixmap(QRect(QPoint(layout.iconLeft, layout.iconTop), iconSize),
                      icon.pixmap(iconSize, devicePixelRatioF(), mode));
    }

    const QString caption = text();
    if (caption.isEmpty())
        return;

    const int nBaseFlags = Qt::TextWordWrap | Qt::TextShowMnemonic | Qt::AlignVCenter;
    const QRect rcMeasured = QFontMetrics(font()).boundingRect(rcText, nBaseFlags | Qt::AlignLeft, caption);
    const LedBox block = PlaceLedCaption(layout.text, rcMeasured.width(), rcMeasured.height(), m_dwStyle);
    const QRect rcBlock(block.left, block.top, block.Width(), block.Height());
    int nAlign = Qt::AlignLeft;
    if (LedCaptionAlign(m_dwStyle) == LedAlign::Center)
        nAlign = Qt::AlignHCenter;
    else if (LedCaptionAlign(m_dwStyle) == LedAlign::Right)
        nAlign = Qt::AlignRight;
    const int nFlags = nBaseFlags | nAlign;

    dc.setBackgroundMode(Qt::TransparentMode);
    if (m_bDisabled) {
        // Engraved: a light copy one pixel down and right, the shadow copy on top.
        dc.setPen(SysColor(QPalette::Light));
        dc.drawText(rcBlock.translated(1, 1), nFlags, caption);
        dc.setPen(SysColor(QPalette::Dark));
        dc.drawText(rcBlock, nFlags, caption);
    } else {
        dc.setPen(textColor);
        dc.drawText(rcBlock, nFlags, caption);
    }
}

void CLedButton::changeEvent(QEvent* pEvent)
{
    QAbstractButton::changeEvent(pEvent);
    if (pEvent->type() == QEvent::PaletteChange)
        ResetColors(true);
}

void CLedButton::timerEvent(QTimerEvent* pEvent)
{
    // Qt numbers its timers itself; translate back to the number the caller chose.
    if (m_nTimerActive != 0 && static_cast<std::uintptr_t>(pEvent->timerId()) == m_nTimerActive) {
        OnTimer(m_nBlinkTimer);
        return;
    }
    QAbstractButton::timerEvent(pEvent);
}

bool CLedButton::event(QEvent* pEvent)
{
    // A mnemonic in the caption must not click the lamp either.
    if (pEvent->type() == QEvent::Shortcut)
        return true;
    return QAbstractButton::event(pEvent);
}

bool CLedButton::hitButton(const QPoint&) const
{
    return false;
}

// The lamp only shows; pointer and keys pass on to the window around it.
void CLedButton::mousePressEvent(QMouseEvent* pEvent)
{
    pEvent->ignore();
}

void CLedButton::mouseReleaseEvent(QMouseEvent* pEvent)
{
    pEvent->ignore();
}

void CLedButton::mouseDoubleClickEvent(QMouseEvent* pEvent)
{
    pEvent->ignore();
}

void CLedButton::mouseMoveEvent(QMouseEvent* pEvent)
{
    pEvent->ignore();
}

void CLedButton::keyPressEvent(QKeyEvent* pEvent)
{
    pEvent->ignore();
}

void CLedButton::keyReleaseEvent(QKeyEvent* pEvent)
{
    pEvent->ignore();
}

QColor CLedButton::SysColor(QPalette::ColorRole role) const
{
    // Lamp colours do not change with window activation, like system colours.
    return palette().color(QPalette::Active, role);
}
