#pragma once
// The main window's small dialogs on Windows, each from its template: the About box,
// "Select Port", "TCP/IP Settings" and "Minimum Lap". Each runs modally over its owner.
//
// Threading: user-interface thread only.

#include "platform/windows_api.h"

#include <string>

// A dialog that cannot be made from its template says so in a message box over its
// owner, and its Run function returns -1 or false as for Cancel.

/// Says in a message box over hOwner that the dialog of this caption could not be made,
/// with the system's reason (GetLastError, read first) when it gives one.
void TellDialogNotMade(HWND hOwner, const char* caption);

/// The About box; IDOK or IDCANCEL, -1 when it could not be made.
INT_PTR RunAboutDlg(HWND hOwner);

/// "Select Port": the ports present as "Com <n>", sorted as text, the entry of nPort
/// selected. True after OK; nPort is then the selected entry's port, unchanged when no
/// entry was selected.
bool RunSelectPortDlg(HWND hOwner, int& nPort);

/// "TCP/IP Settings" opened on these texts. True after OK, with the address as the
/// address control holds it (four numbers, a blank field as 0) and the port field's
/// digits.
bool RunTcpIpDlg(HWND hOwner, std::string& address, std::string& port);

/// "Minimum Lap" opened on `seconds`. True after an OK, with the field's text, which
/// ParseMinLapSeconds takes: for any other text OK says what to enter in a box and the
/// dialog stays.
bool RunMinLapDlg(HWND hOwner, std::string& seconds);

/// A dotted IPv4 address of four parts 0-255 as the address control's packed value;
/// false for any other text.
bool PackIPAddress(const std::string& text, DWORD& packed);
