#include "ui/win32/dialogs.h"

#include "links/serial_port.h"
#include "ui/common/dialog_text.h"
#include "ui/common/resource.h"

#include <commctrl.h>

#include <vector>

namespace {

HINSTANCE AppInstance()
{
    return GetModuleHandleA(nullptr);
}

std::string DlgItemText(HWND hDlg, int nId)
{
    HWND hItem = GetDlgItem(hDlg, nId);
    const int nLength = hItem ? GetWindowTextLengthA(hItem) : 0;
    std::string text(static_cast<std::size_t>(nLength) + 1, '\0');
    text.resize(static_cast<std::size_t>(GetWindowTextA(hItem, text.data(), nLength + 1)));
    return text;
}

// Runs a dialog from its template. One that cannot be made (a class of its template not
// registered, no memory) says so, with the system's reason, instead of passing for
// Cancel: the operator would otherwise see a button that does nothing.
INT_PTR RunDialog(HWND hOwner, int nTemplate, const char* caption, DLGPROC proc, LPARAM lParam)
{
    const INT_PTR nResult = DialogBoxParamA(AppInstance(), MAKEINTRESOURCEA(nTemplate), hOwner, proc, lParam);
    if (nResult != -1)
        return nResult;
    const DWORD error = GetLastError();
    std::string text = std::string(TEXT_DIALOG_FAILED) + caption;
    char* reason = nullptr;
    if (error != 0 &&
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char*>(&reason), 0, nullptr) != 0) {
        text += "\n\n";
        text += reason;
        LocalFree(reason);
    }
    MessageBoxA(hOwner, text.c_str(), TEXT_APP_TITLE, MB_OK | MB_ICONWARNING);
    return -1;
}

// The address as the control holds it, read with its own message: four numbers joined
// by dots, a blank field as 0 (so "0.0.0.0" when every field is blank). Its window text
// is left alone: how it spells a blank or zero-led field is the control's own business.
std::string IPAddressOf(HWND hDlg, int nId)
{
    DWORD packed = 0;
    SendDlgItemMessageA(hDlg, nId, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&packed));
    return std::to_string(FIRST_IPADDRESS(packed)) + "." + std::to_string(SECOND_IPADDRESS(packed)) + "." +
           std::to_string(THIRD_IPADDRESS(packed)) + "." + std::to_string(FOURTH_IPADDRESS(packed));
}

// ---- About -------------------------------------------------------------------

INT_PTR CALLBACK AboutProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(hDlg, LOWORD(wParam));
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

// ---- Select Port -------------------------------------------------------------

INT_PTR CALLBACK SelectPortProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowLongPtrA(hDlg, DWLP_USER, lParam);
        const int nPort = *reinterpret_cast<int*>(lParam);
        std::vector<unsigned> ports;
        EnumerateSerialPorts(ports);
        for (unsigned nEntry : ports)
            SendDlgItemMessageA(hDlg, IDC_PORT_LIST, LB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>(PortEntryText(static_cast<int>(nEntry)).c_str()));
        const std::string current = PortEntryText(nPort);
        const LRESULT nIndex = SendDlgItemMessageA(hDlg, IDC_PORT_LIST, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                   reinterpret_cast<LPARAM>(current.c_str()));
        if (nIndex != LB_ERR)
            SendDlgItemMessageA(hDlg, IDC_PORT_LIST, LB_SETCURSEL, static_cast<WPARAM>(nIndex), 0);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            auto* pPort = reinterpret_cast<int*>(GetWindowLongPtrA(hDlg, DWLP_USER));
            // The selection counts, not the keyboard cursor.
            const LRESULT nIndex = SendDlgItemMessageA(hDlg, IDC_PORT_LIST, LB_GETCURSEL, 0, 0);
            if (nIndex != LB_ERR) {
                const LRESULT nLength = SendDlgItemMessageA(hDlg, IDC_PORT_LIST, LB_GETTEXTLEN, nIndex, 0);
                std::string entry(static_cast<std::size_t>(nLength > 0 ? nLength : 0) + 1, '\0');
                SendDlgItemMessageA(hDlg, IDC_PORT_LIST, LB_GETTEXT, nIndex, reinterpret_cast<LPARAM>(entry.data()));
                *pPort = PortOfEntry(entry.c_str());
            }
            EndDialog(hDlg, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(hDlg, IDCANCEL);
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

// ---- TCP/IP Settings ---------------------------------------------------------

struct TcpIpTexts {
    std::string* pAddress;
    std::string* pPort;
};

INT_PTR CALLBACK TcpIpProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowLongPtrA(hDlg, DWLP_USER, lParam);
        const auto* pTexts = reinterpret_cast<const TcpIpTexts*>(lParam);
        // The address control takes only four parts of 0 to 255; anything else leaves
        // it blank.
        DWORD packed = 0;
        if (PackIPAddress(*pTexts->pAddress, packed))
            SendDlgItemMessageA(hDlg, IDC_IP_ADDRESS, IPM_SETADDRESS, 0, static_cast<LPARAM>(packed));
        else
            SendDlgItemMessageA(hDlg, IDC_IP_ADDRESS, IPM_CLEARADDRESS, 0, 0);
        SetDlgItemTextA(hDlg, IDC_IP_PORT, pTexts->pPort->c_str());
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            const auto* pTexts = reinterpret_cast<const TcpIpTexts*>(GetWindowLongPtrA(hDlg, DWLP_USER));
            *pTexts->pAddress = IPAddressOf(hDlg, IDC_IP_ADDRESS);
            *pTexts->pPort = DlgItemText(hDlg, IDC_IP_PORT);
            EndDialog(hDlg, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(hDlg, IDCANCEL);
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

}  // namespace

INT_PTR RunAboutDlg(HWND hOwner)
{
    return RunDialog(hOwner, IDD_ABOUTBOX, TEXT_ABOUT_TITLE, AboutProc, 0);
}

bool RunSelectPortDlg(HWND hOwner, int& nPort)
{
    int nChosen = nPort;
    if (RunDialog(hOwner, IDD_SELECT_PORT, TEXT_SELECT_PORT_TITLE, SelectPortProc, reinterpret_cast<LPARAM>(&nChosen)) !=
        IDOK)
        return false;
    nPort = nChosen;
    return true;
}

bool RunTcpIpDlg(HWND hOwner, std::string& address, std::string& port)
{
    std::string newAddress = address;
    std::string newPort = port;
    TcpIpTexts texts{&newAddress, &newPort};
    if (RunDialog(hOwner, IDD_TCPIP, TEXT_TCPIP_TITLE, TcpIpProc, reinterpret_cast<LPARAM>(&texts)) != IDOK)
        return false;
    address = newAddress;
    port = newPort;
    return true;
}

bool PackIPAddress(const std::string& text, DWORD& packed)
{
    DWORD value = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return false;
            ++pos;
        }
        const std::size_t start = pos;
        unsigned field = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
            field = field * 10 + static_cast<unsigned>(text[pos++] - '0');
        if (pos == start || field > 255)
            return false;
        value = (value << 8) | field;
    }
    if (pos != text.size())
        return false;
    packed = value;
    return true;
}
