// Ends the session for one program as Windows does at shutdown: WM_QUERYENDSESSION and
// then WM_ENDSESSION to its main window, and the process ended right after the second
// returns. Whatever the program did not do before that is lost.
//
//     end-session.exe TITLE
//
// TITLE is the caption of the program's main window (an unowned top-level window).
// Prints what the window answered; exit status 0 when both messages were delivered and
// the process was ended, 1 otherwise.

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

struct Search {
    const char* title;
    HWND found;
};

BOOL CALLBACK FindMainWindow(HWND hWnd, LPARAM lParam)
{
    auto& search = *reinterpret_cast<Search*>(lParam);
    char title[256] = {};
    GetWindowTextA(hWnd, title, sizeof title);
    // A message box has the same caption, but an owner.
    if (std::strcmp(title, search.title) == 0 && GetWindow(hWnd, GW_OWNER) == nullptr && IsWindowVisible(hWnd)) {
        search.found = hWnd;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: end-session.exe TITLE\n");
        return 1;
    }
    Search search{argv[1], nullptr};
    EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&search));
    if (!search.found) {
        std::fprintf(stderr, "end-session: no window \"%s\"\n", argv[1]);
        return 1;
    }
    DWORD processId = 0;
    GetWindowThreadProcessId(search.found, &processId);
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
    if (!process) {
        std::fprintf(stderr, "end-session: cannot open process %lu\n", processId);
        return 1;
    }

    // A shutdown (lParam 0); Windows waits for an answer, 5 s at most here.
    DWORD_PTR mayEnd = 0;
    const DWORD start = GetTickCount();
    if (!SendMessageTimeoutA(search.found, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &mayEnd)) {
        std::fprintf(stderr, "end-session: WM_QUERYENDSESSION not answered\n");
        return 1;
    }
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutA(search.found, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, 5000, &ignored)) {
        std::fprintf(stderr, "end-session: WM_ENDSESSION not answered\n");
        return 1;
    }
    // As the system does once every program has returned from WM_ENDSESSION.
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
    std::printf("end-session: may end %s, ended after %lu ms\n", mayEnd ? "yes" : "no",
                static_cast<unsigned long>(GetTickCount() - start));
    return 0;
}
