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

// What the dialogs share: the template runs modally over its owner; OK and Cancel (the
// close box and Escape send IDCANCEL too) end it. Each dialog fills its controls when it
// opens and reads them back on OK, which may keep it open.
class CDialog {
public:
    virtual ~CDialog() = default;

    /// IDOK or IDCANCEL; -1 when the dialog cannot be made (a class of its template not
    /// registered, no memory), which is said in a message box over the owner, with the
    /// system's reason, rather than passed off as Cancel: the operator would otherwise
    /// see a button that does nothing.
    INT_PTR DoModal(HWND hOwner, int nTemplate, const char* caption)
    {
        const INT_PTR nResult = DialogBoxParamA(AppInstance(), MAKEINTRESOURCEA(nTemplate), hOwner, DlgProc,
                                                reinterpret_cast<LPARAM>(this));
        if (nResult == -1)
            TellDialogNotMade(hOwner, caption);
        return nResult;
    }

protected:
    virtual void OnInitDialog(HWND) {}
    /// False keeps the dialog open.
    virtual bool OnOK(HWND) { return true; }

private:
    static INT_PTR CALLBACK DlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
    {
        switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrA(hDlg, DWLP_USER, lParam);
            reinterpret_cast<CDialog*>(lParam)->OnInitDialog(hDlg);
            return TRUE;
        case WM_COMMAND: {
            const WORD nId = LOWORD(wParam);
            if (nId != IDOK && nId != IDCANCEL)
                break;
            if (nId == IDOK && !reinterpret_cast<CDialog*>(GetWindowLongPtrA(hDlg, DWLP_USER))->OnOK(hDlg))
                return TRUE;
            EndDialog(hDlg, nId);
            return TRUE;
        }
        default: break;
        }
        return FALSE;
    }
};

class CAboutDlg : public CDialog {};

class CSelectPortDlg : public CDialog {
public:
    /// In: the current port. Out: the selected entry's port after OK; unchanged when no
    /// entry was selected.
    int m_nPort = 0;

protected:
    void OnInitDialog(HWND hDlg) override
    {
        std::vector<unsigned> ports;
        EnumerateSerialPorts(ports);
        for (unsigned nEntry : ports)
            SendDlgItemMessageA(hDlg, IDC_PORT_LIST, LB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>(PortEntryText(static_cast<int>(nEntry)).c_str()));
        const std::string current = PortEntryText(m_nPort);
        const LRESULT nIndex = SendDlgItemMessageA(hDlg, IDC_PORT_LIST, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                   reinterpret_cast<LPARAM>(current.c_str()));
        if (nIndex != LB_ERR)
            SendDlgItemMessageA(hDlg, IDC_PORT_LIST, LB_SETCURSEL, static_cast<WPARAM>(nIndex), 0);
    }

    bool OnOK(HWND hDlg) override
    {
        // The selection counts, not the keyboard cursor.
        const LRESULT nIndex = SendDlgItemMessageA(hDlg, IDC_PORT_LIST, LB_GETCURSEL, 0, 0);
        if (nIndex == LB_ERR)
            return true;
        const LRESULT nLength = SendDlgItemMessageA(hDlg, IDC_PORT_LIST, LB_GETTEXTLEN, nIndex, 0);
        std::string entry(static_cast<std::size_t>(nLength > 0 ? nLength : 0) + 1, '\0');
        SendDlgItemMessageA(hDlg, IDC_PORT_LIST, LB_GETTEXT, nIndex, reinterpret_cast<LPARAM>(entry.data()));
        m_nPort = PortOfEntry(entry.c_str());
        return true;
    }
};

// The address as the control holds it, read with its own message: four numbers joined
// by dots, a blank field as 0 (so "0.0.0.0" when every field is blank). Its window text
// is left alone: how it spells a blank or zero-led field is the control's own business.
std::string IPAddressOf(HWND hDlg, int nId)
{
    DWORD packed = 0;
    SendDlgItemMessageA(hDlg, nId, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&packed));
    return std::to_string(FIRST_IPADDRESS(packed)) + "." + std::to_string(SECOND_IPADDRESS(packed)) + "."
           + std::to_string(THIRD_IPADDRESS(packed)) + "." + std::to_string(FOURTH_IPADDRESS(packed));
}

class CTcpIpDlg : public CDialog {
public:
    /// In: the texts shown. Out: the address as the address control holds it (four
    /// numbers, a blank field as 0) and the port field's digits, after OK.
    std::string m_strAddress;
    std::string m_strPort;

protected:
    void OnInitDialog(HWND hDlg) override
    {
        // The address control takes only four parts of 0 to 255; anything else leaves
        // it blank.
        DWORD packed = 0;
        if (PackIPAddress(m_strAddress, packed))
            SendDlgItemMessageA(hDlg, IDC_IP_ADDRESS, IPM_SETADDRESS, 0, static_cast<LPARAM>(packed));
        else
            SendDlgItemMessageA(hDlg, IDC_IP_ADDRESS, IPM_CLEARADDRESS, 0, 0);
        SetDlgItemTextA(hDlg, IDC_IP_PORT, m_strPort.c_str());
    }

    bool OnOK(HWND hDlg) override
    {
        m_strAddress = IPAddressOf(hDlg, IDC_IP_ADDRESS);
        m_strPort = DlgItemText(hDlg, IDC_IP_PORT);
        return true;
    }
};

class CMinLapDlg : public CDialog {
public:
    /// In: the seconds shown. Out: the field's text after OK.
    std::string m_strSeconds;

protected:
    void OnInitDialog(HWND hDlg) override
    {
        SetDlgItemTextA(hDlg, IDC_MINLAP_SECONDS, m_strSeconds.c_str());
        // Room for four digits of seconds, a point or comma, three decimals and blanks.
        SendDlgItemMessageA(hDlg, IDC_MINLAP_SECONDS, EM_SETLIMITTEXT, 16, 0);
    }

    bool OnOK(HWND hDlg) override
    {
        const std::string text = DlgItemText(hDlg, IDC_MINLAP_SECONDS);
        int ms = 0;
        if (!ParseMinLapSeconds(text, ms)) {
            MessageBoxA(hDlg, TEXT_MINLAP_REFUSED, TEXT_APP_TITLE, MB_OK | MB_ICONWARNING);
            HWND hField = GetDlgItem(hDlg, IDC_MINLAP_SECONDS);
            SetFocus(hField);
            SendMessageA(hField, EM_SETSEL, 0, -1);
            return false;
        }
        m_strSeconds = text;
        return true;
    }
};

}  // namespace

void TellDialogNotMade(HWND hOwner, const char* caption)
{
    const DWORD error = GetLastError();
    std::string text = std::string(TEXT_DIALOG_FAILED) + caption;
    char* reason = nullptr;
    if (error != 0
        && FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                          nullptr, error, 0, reinterpret_cast<char*>(&reason), 0, nullptr)
               != 0) {
        text += "\n\n";
        text += reason;
        LocalFree(reason);
    }
    MessageBoxA(hOwner, text.c_str(), TEXT_APP_TITLE, MB_OK | MB_ICONWARNING);
}

INT_PTR RunAboutDlg(HWND hOwner)
{
    CAboutDlg dlg;
    return dlg.DoModal(hOwner, IDD_ABOUTBOX, TEXT_ABOUT_TITLE);
}

bool RunSelectPortDlg(HWND hOwner, int& nPort)
{
    CSelectPortDlg dlg;
    dlg.m_nPort = nPort;
    if (dlg.DoModal(hOwner, IDD_SELECT_PORT, TEXT_SELECT_PORT_TITLE) != IDOK)
        return false;
    nPort = dlg.m_nPort;
    return true;
}

bool RunTcpIpDlg(HWND hOwner, std::string& address, std::string& port)
{
    CTcpIpDlg dlg;
    dlg.m_strAddress = address;
    dlg.m_strPort = port;
    if (dlg.DoModal(hOwner, IDD_TCPIP, TEXT_TCPIP_TITLE) != IDOK)
        return false;
    address = dlg.m_strAddress;
    port = dlg.m_strPort;
    return true;
}

bool RunMinLapDlg(HWND hOwner, std::string& seconds)
{
    CMinLapDlg dlg;
    dlg.m_strSeconds = seconds;
    if (dlg.DoModal(hOwner, IDD_MINLAP, TEXT_MINLAP_TITLE) != IDOK)
        return false;
    seconds = dlg.m_strSeconds;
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
