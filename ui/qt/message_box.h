#pragma once
// Modal message boxes with an OK button: the only way failures reach the user.

#include <QString>

// Box types; the values match the ones of the classic message-box call.
constexpr unsigned MB_OK = 0x00000000;
constexpr unsigned MB_ICONWARNING = 0x00000030;

class QWidget;

/// Shows `text` in a modal box titled with the application's name and waits for OK.
/// MB_ICONWARNING adds the warning icon. The box belongs to the window that is modal at
/// the moment (a message box while the About box is open appears over it), else to the
/// main window, and is modal to it; whichever program is in front, the desktop keeps it
/// with the bridge's window. Before the main window exists it belongs to none. Posted
/// messages go on being handled while it is open. Returns IDOK.
int AfxMessageBox(const QString& text, unsigned nType = MB_OK);
/// The same with a second line under `text` (the box's informative text): the device or
/// file, the system's reason and what to do. An empty detail gives the one-line box.
int AfxMessageBox(const QString& text, unsigned nType, const QString& detail);

/// The application's main window, which message boxes belong to; null while none.
QWidget* AfxGetMainWnd();
void AfxSetMainWnd(QWidget* pWnd);
