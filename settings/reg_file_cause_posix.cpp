// The causes of the settings file's load messages that POSIX error codes (errno) stand
// for.

#include <cerrno>

#include "settings/reg_file.h"
#include "settings/reg_file_os.h"

FileCause FileCauseFromErrno(int error)
{
    switch (error) {
    case 0: return FileCause::none;
    // Load creates a missing file, so a missing name means a missing folder.
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return FileCause::badPath;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return FileCause::accessDenied;
    case EMFILE:
    case ENFILE: return FileCause::tooManyOpenFiles;
    case EBADF: return FileCause::invalidFile;
    case ESPIPE: return FileCause::badSeek;
    case EIO:
    case ENXIO:
    case ENODEV: return FileCause::hardIO;
    // EWOULDBLOCK: another instance holds the lock; ETXTBSY and EBUSY: something else
    // uses the file or its device.
    case EWOULDBLOCK:
    case ETXTBSY:
    case EBUSY: return FileCause::sharingViolation;
    case ENOLCK: return FileCause::lockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FileCause::diskFull;
    default: return FileCause::generic;
    }
}

const char* LoadErrorMessageForErrno(int error)
{
    return FileCauseMessage(FileCauseFromErrno(error));
}

namespace reg_file_os {

FileCause CauseOf(unsigned long error)
{
    return FileCauseFromErrno(static_cast<int>(error));
}

FileCause CauseOfOpenForReading(unsigned long error)
{
    // Nothing is created there, so a missing name is a missing file.
    return error == ENOENT ? FileCause::fileNotFound : CauseOf(error);
}

bool IsDiskFault(unsigned long error)
{
    return error == EIO;
}

}  // namespace reg_file_os
