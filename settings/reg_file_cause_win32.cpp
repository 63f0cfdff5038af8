// The causes of the settings file's load messages that Windows error codes
// (GetLastError) stand for.

#include "platform/windows_api.h"

#include "settings/reg_file.h"
#include "settings/reg_file_os.h"

namespace {

// A user over the disk quota; MinGW's headers lack its name.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

}  // namespace

FileCause FileCauseFromWin32Error(unsigned long error)
{
    switch (error) {
    case ERROR_SUCCESS: return FileCause::none;
    // Load creates a missing file, so this comes only from something that looked for one.
    case ERROR_FILE_NOT_FOUND: return FileCause::fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_CANT_RESOLVE_FILENAME: return FileCause::badPath;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_SHARING_BUFFER_EXCEEDED: return FileCause::tooManyOpenFiles;
    // A folder or device in the file's place comes here too.
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_DELETE_PENDING:
    case ERROR_CANT_ACCESS_FILE: return FileCause::accessDenied;
    case ERROR_INVALID_HANDLE: return FileCause::invalidFile;
    case ERROR_SEEK:
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE: return FileCause::badSeek;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_NOT_READY:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_NETNAME_DELETED: return FileCause::hardIO;
    case ERROR_SHARING_VIOLATION: return FileCause::sharingViolation;
    case ERROR_LOCK_VIOLATION:
    case ERROR_LOCK_FAILED:
    case ERROR_DRIVE_LOCKED: return FileCause::lockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kErrorDiskQuotaExceeded:
    case ERROR_FILE_TOO_LARGE: return FileCause::diskFull;
    case ERROR_HANDLE_EOF: return FileCause::endOfFile;
    default: return FileCause::generic;
    }
}

const char* LoadErrorMessageForWin32Error(unsigned long error)
{
    return FileCauseMessage(FileCauseFromWin32Error(error));
}

namespace reg_file_os {

FileCause CauseOf(unsigned long error)
{
    return FileCauseFromWin32Error(error);
}

// ERROR_FILE_NOT_FOUND already stands for a missing file.
FileCause CauseOfOpenForReading(unsigned long error)
{
    return CauseOf(error);
}

bool IsDiskFault(unsigned long error)
{
    return CauseOf(error) == FileCause::hardIO;
}

}  // namespace reg_file_os
