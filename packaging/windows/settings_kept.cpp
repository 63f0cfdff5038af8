// A custom action of the Windows installer (VavizodudOd.wxs): at the end of an
// uninstall it tells the user that the settings file stays in the program's folder.
// The program writes that file itself, so the installer never owned it and leaves it;
// installed again in the same folder, the program finds its settings. Shown as a
// message box where the uninstall has a user interface; a quiet uninstall writes it
// to its log.

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <cwchar>

extern "C" __declspec(dllexport) UINT __stdcall SettingsKept(MSIHANDLE install)
{
    // [INSTALLDIR] ends with a backslash.
    wchar_t file[32768];
    DWORD length = 32768 - 16;
    if (MsiGetPropertyW(install, L"INSTALLDIR", file, &length) != ERROR_SUCCESS || length == 0)
        return ERROR_SUCCESS;
    std::wcscat(file, L"VavizodudOd.TOL");
    if (GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES)
        return ERROR_SUCCESS;  // never run, or the user deleted it: nothing was kept

    MSIHANDLE record = MsiCreateRecord(1);
    if (record == 0)
        return ERROR_SUCCESS;
    // Field 0 is the message's template; [1] is not formatted further, so a folder
    // name with brackets in it stays as it is.
    MsiRecordSetStringW(record, 0,
                        L"VavizodudOd has been removed. Its settings file is kept:\n\n[1]\n\n"
                        L"Installed again, VavizodudOd finds its settings there. "
                        L"To remove them as well, delete that file and its folder.");
    MsiRecordSetStringW(record, 1, file);
    MsiProcessMessage(install, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_USER | MB_OK | MB_ICONINFORMATION), record);
    MsiCloseHandle(record);
    // Telling it is all: the uninstall has succeeded whatever happens here.
    return ERROR_SUCCESS;
}
