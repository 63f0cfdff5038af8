/* Numbers and texts of the window's resources: its dialogs, controls, icons, menu command
   and strings, with the captions the dialog templates give. Both windows use them, and the
   Windows resource script is compiled from them, so only preprocessor definitions stand
   here. */
#ifndef VAVI_UI_COMMON_RESOURCE_H
#define VAVI_UI_COMMON_RESOURCE_H

/* Dialogs */
#define IDD_ABOUTBOX 100
#define IDD_BRIDGE_DIALOG 102
#define IDD_SELECT_PORT 129
#define IDD_TCPIP 131
#define IDD_RACELOG 140
#define IDD_MINLAP 150

/* Controls */
#define IDC_SET_TX_PORT 1000
#define IDC_PORT_LIST 1002
#define IDC_TX_PORT 1003
#define IDC_START 1004
#define IDC_COM_TYPE 1006
#define IDC_PROTOCOL 1007
#define IDC_SETTINGS 1008
#define IDC_SOURCE 1009
#define IDC_IP_ADDRESS 1011
#define IDC_IP_PORT 1012
#define IDC_LED_CONNECTION 1013
#define IDC_LED_STATUS 1014
#define IDC_LED_DATA 1015
#define IDC_LED_CROSS 1016
#define IDC_RACELOG_LIST 1020
#define IDC_RACELOG_COUNTERS 1021
#define IDC_RACELOG_LINK 1022
#define IDC_RACELOG_LINE 1023
#define IDC_RACELOG_NOTICES 1024
#define IDC_RACELOG_JOURNAL 1025
#define IDC_RACELOG_OPEN_FOLDER 1026
#define IDC_MINLAP_SECONDS 1030
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

/* Icons */
#define IDR_MAINFRAME 128 /* the application icon */
#define IDI_LED_BLUE 132
#define IDI_LED_YELLOW 133
#define IDI_LED_OFF 134 /* grey lamp */
#define IDI_LED_RED 135
#define IDI_LED_GREEN 136

/* The window-menu commands: the About box, "Reconnect by itself" switched on and off, the
   race log and the minimum lap's dialog. Multiples of 16 below 0xF000, as the system
   menu's own commands are. */
#define IDM_ABOUTBOX 0x0010
#define IDM_RECONNECT 0x0020
#define IDM_RACELOG 0x0030
#define IDM_MINLAP 0x0040

/* String table; the text of IDP_SOCKETS_INIT_FAILED is the program's own, which the bridge
   without a window says too */
#include "app/program_texts.h"
#define IDS_ABOUTBOX 101
#define IDP_SOCKETS_INIT_FAILED 103
#define TEXT_IDS_ABOUTBOX "&About VavizodudOd..."

/* Windows only: the common controls could not be registered, or a dialog could not be
   made from its template (its caption follows the text). */
#define TEXT_CONTROLS_INIT_FAILED "Windows common controls initialization failed. Some dialogs may not open."
#define TEXT_DIALOG_FAILED "This dialog could not be opened: "

/* The window's name: its title and the title of its message boxes */
#define TEXT_APP_TITLE "VavizodudOd"

/* Captions of the main window's template */
#define TEXT_EXIT "EXIT"
#define TEXT_GROUP_TRANSMITTER "Setup Tolvenard Transmitter"
#define TEXT_SET_TX_PORT "Set TolTX Port"
#define TEXT_START "Start"
#define TEXT_STOP "Stop"
#define TEXT_COM_TYPE "Com Type"
#define TEXT_PROTOCOL "Protocol"
#define TEXT_SETTINGS "Settings"
#define TEXT_GROUP_SOURCE "Setup Data Source"
#define TEXT_DISCONNECTED "Disconnected"
#define TEXT_CONNECTED "Connected"
#define TEXT_STATUS_RECEIVED "Status Received"
#define TEXT_DATA "Data"
#define TEXT_CROSS_RECEIVED "Cross Received"

/* The window menu's entry that switches "Reconnect" */
#define TEXT_RECONNECT "Reconnect by itself"
/* The window menu's entry beside it that opens the minimum lap's dialog, and the dialog */
#define TEXT_MINLAP "Minimum lap..."
#define TEXT_MINLAP_TITLE "Minimum Lap"
#define TEXT_MINLAP_PROMPT "Shortest lap sent to the display, in seconds (up to three decimals; 0: every lap is sent):"
#define TEXT_MINLAP_UNIT "s"
/* Its box when OK finds no such number */
#define TEXT_MINLAP_REFUSED "Enter the minimum lap in seconds, from 0 to 3600, with up to three decimals."
/* The window menu's entry that opens the race log, and the race log window */
#define TEXT_RACELOG "Race log..."
#define TEXT_RACELOG_CAPTION "VavizodudOd - Race log"
#define TEXT_OPEN_JOURNAL_FOLDER "Open journal folder"
/* The box when it could not; its second line is ReportJournalFolderFailure (race_log.h) */
#define TEXT_JOURNAL_FOLDER_NOT_OPENED "The journal's folder could not be opened."
#define TEXT_CLOSE "Close"
/* The box when Start cannot serve the web view where WebListen says; its second line
   is CWebView::Listen's (web/web_view.h) */
#define TEXT_WEB_NOT_SERVED "The web page cannot be served."

/* The other templates */
#define TEXT_ABOUT_TITLE "About VavizodudOd"
#define TEXT_SELECT_PORT_TITLE "Select Port"
#define TEXT_TCPIP_TITLE "TCP/IP Settings"
#define TEXT_OK "OK"
#define TEXT_CANCEL "Cancel"
#define TEXT_IP_ADDRESS "IP Address:"
#define TEXT_IP_PORT "IP Port:"

#endif
