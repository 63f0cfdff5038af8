#pragma once
// Identifiers of the window's dialogs, controls, menu command and strings. Each control
// carries its identifier's name as its object name ("IDC_START"), so the window can be
// inspected the way its template describes it.

#include <QString>

// Dialogs
constexpr unsigned IDD_ABOUTBOX = 100;
constexpr unsigned IDD_BRIDGE_DIALOG = 102;
constexpr unsigned IDD_SELECT_PORT = 129;
constexpr unsigned IDD_TCPIP = 131;

// Controls
constexpr unsigned IDOK = 1;
constexpr unsigned IDCANCEL = 2;
constexpr unsigned IDC_SET_TX_PORT = 1000;
constexpr unsigned IDC_PORT_LIST = 1002;
constexpr unsigned IDC_TX_PORT = 1003;
constexpr unsigned IDC_START = 1004;
constexpr unsigned IDC_COM_TYPE = 1006;
constexpr unsigned IDC_PROTOCOL = 1007;
constexpr unsigned IDC_SETTINGS = 1008;
constexpr unsigned IDC_SOURCE = 1009;
constexpr unsigned IDC_IP_ADDRESS = 1011;
constexpr unsigned IDC_IP_PORT = 1012;
constexpr unsigned IDC_LED_CONNECTION = 1013;
constexpr unsigned IDC_LED_STATUS = 1014;
constexpr unsigned IDC_LED_DATA = 1015;
constexpr unsigned IDC_LED_CROSS = 1016;

/// Window-menu command that opens the About box.
constexpr unsigned IDM_ABOUTBOX = 0x0010;

// String table
constexpr unsigned IDS_ABOUTBOX = 101;
/// Kept for the socket start-up of other platforms; nothing on Linux needs it.
constexpr unsigned IDP_SOCKETS_INIT_FAILED = 103;

/// The string-table text with this number; empty for a number with no text.
QString LoadStringResource(unsigned nId);

/// The window's own name, used as its title and the title of its message boxes.
inline constexpr char kAppTitle[] = "VavizodudOd";
/// The version shown in the About box.
inline constexpr char kAppVersionText[] = "VavizodudOd Version 1.0.0.4";
