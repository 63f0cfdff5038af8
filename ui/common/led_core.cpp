#include "ui/common/led_core.h"

#include <algorithm>

LedLayout LayOutLed(const LedBox& item, int iconWidth, int iconHeight, std::uint32_t style)
{
    LedLayout layout;
    layout.text = item;
    if (style & led_style::kLeftText) {
        layout.iconLeft = item.right - iconWidth;
        layout.text.right = std::max(item.left, layout.iconLeft - kLedIconGap);
    } else {
        layout.iconLeft = item.left;
        layout.text.left = item.left + iconWidth + kLedIconGap;
        layout.text.right = std::max(layout.text.left, item.right);
    }
    // A lamp lower than its icon clips it evenly above and below.
    layout.iconTop = item.top + (item.Height() - iconHeight) / 2;
    return layout;
}

LedAlign LedCaptionAlign(std::uint32_t style)
{
    const std::uint32_t align = style & led_style::kAlignMask;
    if (align == led_style::kCenter)
        return LedAlign::Center;
    if (align & led_style::kRight)
        return LedAlign::Right;
    return LedAlign::Left;
}

LedBox PlaceLedCaption(const LedBox& textArea, int blockWidth, int blockHeight, std::uint32_t style)
{
    int offsetX = 0;
    switch (LedCaptionAlign(style)) {
    case LedAlign::Center: offsetX = (textArea.Width() - blockWidth) / 2; break;
    case LedAlign::Right: offsetX = textArea.Width() - blockWidth; break;
    case LedAlign::Left: break;
    }
    const int offsetY = (textArea.Height() - blockHeight) / 2;
    const int left = textArea.left + offsetX;
    const int top = textArea.top + offsetY;
    return {left, top, left + blockWidth, top + blockHeight};
}

void CLedCore::SetState(unsigned nState)
{
    if (nState == m_nState)
        return;
    if (nState < m_nStateCount)
        m_nState = nState;
    if (m_nBlinkTimer != 0) {
        KillBlinkTimer();
        if (m_nState != m_nBlinkReturnState)
            m_nTimerActive = StartBlinkTimer(m_nBlinkTimer, m_nBlinkInterval);
    }
    Redraw();
}

void CLedCore::SetBlink(unsigned nTimerId, unsigned nInterval, unsigned nReturnState)
{
    KillBlinkTimer();
    m_nBlinkTimer = nTimerId;
    m_nBlinkInterval = nInterval;
    m_nBlinkReturnState = nReturnState;
}

bool CLedCore::SetIcons(unsigned nIconState0, unsigned nIconState1)
{
    bool bResult = true;
    if (nIconState0 != 0 && m_nStateCount != 0) {
        bResult = SetIcon(0, nIconState0);
        if (!bResult)
            return false;
    }
    if (nIconState1 != 0 && m_nStateCount != 0)
        return SetIcon(1, nIconState1);
    return bResult;
}

void CLedCore::SetStateCount(unsigned nCount, bool bRedraw)
{
    ResizeStateTable(nCount);
    m_nStateCount = nCount;
    ResetColors(bRedraw);
}

void CLedCore::OnTimer(unsigned nIdEvent)
{
    // Falling back to the return state starts no new timer, so the blink fires once.
    if (m_nBlinkTimer != 0 && nIdEvent == m_nBlinkTimer)
        SetState(m_nBlinkReturnState);
}

void CLedCore::KillBlinkTimer()
{
    if (m_nTimerActive != 0)
        StopBlinkTimer(m_nTimerActive);
    m_nTimerActive = 0;
}

void CLedCore::DestroyStates()
{
    KillBlinkTimer();
    ResizeStateTable(0);
    m_nStateCount = 0;
}
