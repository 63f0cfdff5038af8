// Installs a Windows Installer package with the basic user interface, as
// `msiexec /i PACKAGE /qb` does, and prints on standard output what the installer tells
// its user, one text a line, then "result N" with the installer's own result. Nobody
// needs to be there: each message box the installer opens is read and answered with OK.
// Windows passes its messages to the external handler first; Wine's installer shows a
// failed launch condition only in a box (its log leaves the text out), so both are read.
//
//     msi-install.exe PACKAGE.msi
//
// The exit status is 0 when the installer gave a result at all, 2 for a bad command line
// (a process exit status under Wine keeps only 8 bits, too few for 1603).

#include <windows.h>
#include <msi.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

namespace {

// The text control of a message box (Windows' and Wine's).
constexpr int kMessageBoxText = 0xFFFF;
constexpr DWORD kLookEveryMs = 50;

std::string Utf8(const wchar_t* text)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

void Say(const wchar_t* text)
{
    std::printf("%s\n", Utf8(text).c_str());
    std::fflush(stdout);
}

INT CALLBACK Told(LPVOID, UINT type, LPCWSTR text)
{
    const UINT kind = type & 0xFF000000U;
    if (text == nullptr
        || (kind != INSTALLMESSAGE_ERROR && kind != INSTALLMESSAGE_WARNING && kind != INSTALLMESSAGE_USER
            && kind != INSTALLMESSAGE_FATALEXIT))
        return 0;
    Say(text);
    // As the user's OK in the box.
    return IDOK;
}

// A message box of this process: its text is said, and OK pressed, once.
BOOL CALLBACK AnswerBox(HWND window, LPARAM answeredBoxes)
{
    auto& answered = *reinterpret_cast<std::set<HWND>*>(answeredBoxes);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    wchar_t className[16] = L"";
    if (process != ::GetCurrentProcessId() || !::IsWindowVisible(window) || ::GetClassNameW(window, className, 16) == 0
        || std::wstring(className) != L"#32770" || ::GetDlgItem(window, kMessageBoxText) == nullptr
        || !answered.insert(window).second)
        return TRUE;
    wchar_t text[4096] = L"";
    ::GetDlgItemTextW(window, kMessageBoxText, text, 4096);
    Say(text);
    ::PostMessageW(window, WM_COMMAND, IDOK, 0);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: msi-install.exe PACKAGE.msi\n");
        return 2;
    }
    ::MsiSetInternalUI(INSTALLUILEVEL_BASIC, nullptr);
    ::MsiSetExternalUIW(
        Told, INSTALLLOGMODE_ERROR | INSTALLLOGMODE_WARNING | INSTALLLOGMODE_USER | INSTALLLOGMODE_FATALEXIT, nullptr);
    std::atomic<bool> done{false};
    std::thread answering([&done] {
        std::set<HWND> answered;
        while (!done.load()) {
            ::EnumWindows(AnswerBox, reinterpret_cast<LPARAM>(&answered));
            ::Sleep(kLookEveryMs);
        }
    });
    const UINT result = ::MsiInstallProductA(argv[1], "");
    done.store(true);
    answering.join();
    std::printf("result %u\n", result);
    return 0;
}
