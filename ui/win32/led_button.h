#pragma once
// CLedButton on Windows: an owner-drawn button that shows one state of a table of states,
// each with its own icon and colours, and falls back by itself to a chosen state a set
// time after it was switched. The states, the blink and the layout are CLedCore's; this
// class keeps the icons (HICON), the colours (the system button colours), the window
// timers on the lamp's own window, and the drawing with DrawStateA and DrawTextA.
//
// The lamp is attached to a check box of a dialog template (SubclassDlgItem), which it
// turns into an owner-drawn button. The owner hands it WM_DRAWITEM and WM_CTLCOLORBTN of
// its control (ReflectToLamp), as a framework that reflects those messages would.
//
// Threading: a lamp belongs to the user-interface thread; every call is made there.

#include "platform/windows_api.h"
#include "ui/common/led_core.h"

#include <vector>

/// One entry of a lamp's state table.
struct LedState {
    COLORREF textColor = 0;  ///< caption colour in this state
    COLORREF bkColor = 0;  ///< fill colour of the whole control in this state
    HICON icon = nullptr;  ///< icon of this state; null = no icon
    int iconWidth = 0;  ///< pixels
    int iconHeight = 0;  ///< pixels
};

class CLedButton : public CLedCore {
public:
    /// Two states without icons, in the system button colours; no window yet.
    CLedButton();
    /// Frees the icons and stops a blink still running.
    ~CLedButton() override;

    /// Attaches the lamp to the control nId of the dialog hDlg and makes it owner-drawn.
    /// False when there is no such control or it is attached already.
    bool SubclassDlgItem(int nId, HWND hDlg);
    HWND GetSafeHwnd() const { return m_hWnd; }

    /// Loads the icon resource nIconId for a state at nWidth x nHeight pixels; 0 x 0 is
    /// the small-icon size of the lamp's screen (16 at 100 %, 24 at 150 %) but no taller
    /// than the lamp, and such an icon is loaded again at the new size when the lamp moves
    /// to a screen of another scale.
    bool SetIcon(unsigned nState, unsigned nIconId, int nWidth = 0, int nHeight = 0) override;
    /// Gives a state this icon, which the lamp then owns; its size is twice its hot spot
    /// (an icon's hot spot is its centre). False for a state out of range; a handle whose
    /// information cannot be read is destroyed and the state keeps no icon.
    bool SetIconHandle(unsigned nState, HICON hIcon);
    /// Destroys the icon of a state.
    void FreeIcon(unsigned nState);

    /// Puts every state in COLOR_BTNTEXT on COLOR_BTNFACE.
    void ResetColors(bool bRedraw) override;
    /// Background colour of a state; COLOR_BTNFACE for a state out of range.
    COLORREF GetBkColor(unsigned nState) const;
    /// The style bits read when the lamp was attached.
    DWORD GetButtonStyle() const { return m_dwStyle; }

    /// Draws the lamp: background, icon and caption, as asked in a WM_DRAWITEM.
    void DrawItem(const DRAWITEMSTRUCT& item);

    /// For the owner's window procedure: WM_DRAWITEM and WM_CTLCOLORBTN of an attached
    /// lamp go to the lamp; true (and the message's result) when it was one of those.
    static bool ReflectToLamp(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result);

protected:
    /// Fills the rectangle with the current state's background colour.
    virtual void DrawBackground(HDC hdc, const RECT& rect);

    void ResizeStateTable(unsigned nCount) override;
    std::uintptr_t StartBlinkTimer(unsigned nTimerId, unsigned nInterval) override;
    void StopBlinkTimer(std::uintptr_t nTimerActive) override;
    void Redraw() override;

private:
    static LRESULT CALLBACK SubclassProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR idSubclass,
                                         DWORD_PTR refData);
    static CLedButton* FromHandle(HWND hWnd);
    void PreSubclassWindow();
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    /// The size of an icon that follows the screen's scale, for the lamp as it is now.
    int ScreenIconSize() const;
    /// Loads again, at the size of the lamp's screen, every icon that follows it.
    void ReloadScreenSizedIcons();

    HWND m_hWnd = nullptr;
    std::vector<LedState> m_states;
    /// Per state: the resource of an icon that follows the screen's scale; 0 for none.
    std::vector<unsigned> m_screenSizedIcons;
    bool m_bDisabled = false;  ///< the lamp was disabled at the last drawing
    DWORD m_dwStyle = 0;
};
