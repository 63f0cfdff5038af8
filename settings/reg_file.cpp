#include "settings/reg_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr char kMagic[] = "DOZUZI";
constexpr std::size_t kMagicLength = sizeof(kMagic) - 1;

constexpr unsigned char kStartMark = 0xA5;
constexpr unsigned char kEndMark = 0x5A;
constexpr unsigned char kEscape = 0xF7;

constexpr unsigned kRotation = 3;

// A Save of another instance renames a new file over the old one; a loader that
// locked the old one tries again on the new one, but not for ever.
constexpr int kOpenAttempts = 8;

const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal with optional sign, accumulated modulo 2^32, so every number that Save
// writes reads back as the same 32 bits.
std::uint32_t ReadNumber(const std::string& field) {
    std::size_t i = 0;
    while (i < field.size() && IsBlank(field[i])) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    std::uint32_t value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(field[i] - '0');
    return negative ? 0u - value : value;
}

// The text before the next comma, which is consumed with it; empty and nothing
// consumed when there is no comma left.
std::string TakeField(std::string& rest) {
    const std::size_t comma = rest.find(',');
    if (comma == std::string::npos) return {};
    std::string field = rest.substr(0, comma);
    rest.erase(0, comma + 1);
    return field;
}

// Feeds the file's bytes, in as many pieces as they arrive, through the magic check
// and the record framing; each complete record goes to ParseRecord.
class RecordReader {
public:
    explicit RecordReader(CRegFile& file) : m_file(file) {}

    /// False once the magic is known not to match: the rest need not be read.
    bool Feed(const unsigned char* bytes, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned char byte = bytes[i];
            switch (m_state) {
            case State::Magic:
                if (byte != static_cast<unsigned char>(kMagic[m_nMagicSeen])) {
                    m_state = State::WrongMagic;
                    return false;
                }
                if (++m_nMagicSeen == kMagicLength) m_state = State::BetweenRecords;
                break;
            case State::BetweenRecords:
                if (byte == kStartMark) {
                    m_record.clear();
                    m_bTooLong = false;
                    m_state = State::InRecord;
                }
                break;
            case State::InRecord:
                if (byte == kEndMark) {
                    CompleteRecord();
                    m_state = State::BetweenRecords;
                } else if (byte == kEscape) {
                    m_state = State::Escape;
                } else {
                    Append(byte);
                }
                break;
            case State::Escape:
                Append(Unescape(byte));
                m_state = State::InRecord;
                break;
            case State::WrongMagic:
                return false;
            }
        }
        return m_state != State::WrongMagic;
    }

    /// At the end of the file: whether it began with the whole magic.
    bool MagicMatched() const { return m_state != State::Magic && m_state != State::WrongMagic; }

private:
    enum class State { Magic, BetweenRecords, InRecord, Escape, WrongMagic };

    static unsigned char Unescape(unsigned char byte) {
        switch (byte) {
        case 0x25: return 0xA5;
        case 0x52: return 0x5A;
        case 0x88: return 0x00;
        default: return byte;
        }
    }

    // Only a damaged file has a record this long; collecting stops, and the record is
    // dropped at its end mark so that the records after it still load.
    void Append(unsigned char byte) {
        if (m_record.size() < CRegFile::kMaxRecordText)
            m_record.push_back(static_cast<char>(byte));
        else
            m_bTooLong = true;
    }

    void CompleteRecord() {
        if (m_bTooLong) return;
        CRegFile::Unscramble(reinterpret_cast<unsigned char*>(m_record.data()), m_record.size());
        m_file.ParseRecord(m_record);
    }

    CRegFile& m_file;
    State m_state = State::Magic;
    std::size_t m_nMagicSeen = 0;
    std::string m_record;
    bool m_bTooLong = false;
};

int OpenNoIntr(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens (creating it when missing) and locks the settings file, the way an exclusive
// share mode keeps every other opener out: 0 and the descriptor, or the errno.
// The lock belongs to the inode, and Save replaces the file by renaming a new one over
// it, so after locking, the name must still lead to the inode that was locked.
int OpenLocked(const std::string& path, int& fdOut) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // O_NONBLOCK: something that is not a regular file in the file's place must not
        // hang the start-up; it is refused below.
        const int fd = OpenNoIntr(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) return errno;
        struct stat held {};
        if (::fstat(fd, &held) != 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (!S_ISREG(held.st_mode)) {
            ::close(fd);
            return EACCES;
        }
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        struct stat named {};
        if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            fdOut = fd;
            return 0;
        }
        ::close(fd);
    }
    return EWOULDBLOCK;
}

// The settings file's own name, so that Save's rename replaces the file a symbolic
// link leads to rather than the link.
std::string ResolvedPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool WriteAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) return false;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// Makes a rename in the file's folder survive a power cut.
void SyncFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = OpenNoIntr(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes `bytes` to a new file beside `path` and renames it over `path` once every
// byte is on the disk; on any failure `path` is left as it was and the new file removed.
bool ReplaceFile(const std::string& path, const std::string& bytes, const struct stat& like) {
    std::string tempName = path + ".XXXXXX";
    const int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // Keep the owner and mode of the file being replaced; a foreign owner can only be
    // kept by a privileged process, and the settings are worth more than the owner.
    [[maybe_unused]] const int chowned = ::fchown(fd, like.st_uid, like.st_gid);
    bool ok = ::fchmod(fd, like.st_mode & 07777) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tempName.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tempName.c_str());
        return false;
    }
    SyncFolder(path);
    return true;
}

}  // namespace

FileCause FileCauseFromErrno(int error) {
    switch (error) {
    case 0:
        return FileCause::none;
    // Load creates a missing file, so a missing name means a missing folder.
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return FileCause::badPath;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return FileCause::accessDenied;
    case EMFILE:
    case ENFILE:
        return FileCause::tooManyOpenFiles;
    case EBADF:
        return FileCause::invalidFile;
    case ESPIPE:
        return FileCause::badSeek;
    case EIO:
    case ENXIO:
    case ENODEV:
        return FileCause::hardIO;
    // EWOULDBLOCK: another instance holds the lock; ETXTBSY and EBUSY: something else
    // uses the file or its device.
    case EWOULDBLOCK:
    case ETXTBSY:
    case EBUSY:
        return FileCause::sharingViolation;
    case ENOLCK:
        return FileCause::lockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return FileCause::diskFull;
    default:
        return FileCause::generic;
    }
}

const char* FileCauseMessage(FileCause cause) {
    switch (cause) {
    case FileCause::generic: return "An unspecified error occurred.";
    case FileCause::fileNotFound: return "The file could not be located.";
    case FileCause::badPath: return "All or part of the path is invalid.";
    case FileCause::tooManyOpenFiles: return "The permitted number of open files was exceeded.";
    case FileCause::accessDenied: return "The file could not be accessed.";
    case FileCause::invalidFile: return "There was an attempt to use an invalid file handle.";
    case FileCause::badSeek: return "There was an error trying to set the file pointer.";
    case FileCause::hardIO: return "There was a hardware error.";
    case FileCause::sharingViolation: return "Sharing Violation.";
    default: return "File Open Error.";
    }
}

const char* LoadErrorMessageForErrno(int error) { return FileCauseMessage(FileCauseFromErrno(error)); }

std::string ExecutablePath() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    // An executable replaced while it runs (an update) reads as "<path> (deleted)";
    // its settings are still those beside the path.
    static const std::string kDeleted = " (deleted)";
    if (buffer.size() > kDeleted.size() && buffer.compare(buffer.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0 &&
        ::access(buffer.c_str(), F_OK) != 0)
        buffer.resize(buffer.size() - kDeleted.size());
    return buffer;
}

std::string SettingsFileNameFor(const std::string& executablePath) {
    const std::size_t slash = executablePath.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = executablePath.find('.', nameStart);
    return executablePath.substr(0, dot) + ".TOL";
}

CRegFile::CRegFile() { Load(); }

CRegFile::CRegFile(std::string path) : m_requestedPath(std::move(path)) { Load(); }

CRegFile::~CRegFile() { Save(); }

void CRegFile::FailLoad(int error) { m_strLoadError = LoadErrorMessageForErrno(error); }

int CRegFile::Load() {
    m_entries.clear();
    m_path.clear();
    m_strLoadError.clear();
    m_bReadFailed = false;

    std::string name = m_requestedPath;
    if (name.empty()) {
        const std::string executable = ExecutablePath();
        if (executable.empty()) {
            FailLoad(errno);
            return -1;
        }
        name = SettingsFileNameFor(executable);
    }

    int fd = -1;
    if (const int error = OpenLocked(name, fd); error != 0) {
        FailLoad(error);
        return -1;
    }
    m_path = ResolvedPath(name);

    RecordReader reader(*this);
    std::string chunk(64 * 1024, '\0');
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            m_bReadFailed = true;
            DropUnwritableEntries();
            FailLoad(error);
            return -1;
        }
        if (got == 0) break;
        if (!reader.Feed(reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<std::size_t>(got))) break;
    }
    ::close(fd);
    DropUnwritableEntries();
    return reader.MagicMatched() ? 0 : -1;
}

// Save writes an entry in its regular form, which can be longer than the record it was
// read from (numbers written out in full, missing commas added). An entry that Save
// would refuse as too long is dropped as it loads, like a record that is too long
// itself, so that the run never uses a setting that silently vanishes at exit.
void CRegFile::DropUnwritableEntries() {
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [](const RegEntry& entry) { return FormatRecord(entry).size() > kMaxRecordText; }),
                    m_entries.end());
}

// Keeps the file that could not be read whole as "<name>.bak" before it is replaced:
// the records after the read error exist only there. A hard link keeps every byte
// without reading them again; where links are not supported, the bytes are copied.
bool CRegFile::KeepBackup(int fd) const {
    const std::string backup = m_path + ".bak";
    std::string linkName = backup + ".XXXXXX";
    const int placeholder = ::mkostemp(linkName.data(), O_CLOEXEC);
    if (placeholder < 0) return false;
    ::close(placeholder);
    ::unlink(linkName.c_str());
    if (::link(m_path.c_str(), linkName.c_str()) == 0) {
        const bool ok = ::rename(linkName.c_str(), backup.c_str()) == 0;
        ::unlink(linkName.c_str());
        if (ok) SyncFolder(backup);
        return ok;
    }

    std::string bytes;
    std::string chunk(64 * 1024, '\0');
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
        offset += got;
    }
    struct stat like {};
    if (::fstat(fd, &like) != 0) return false;
    return ReplaceFile(backup, bytes, like);
}

void CRegFile::Save() {
    if (m_path.empty()) return;

    std::string bytes(kMagic, kMagicLength);
    for (const RegEntry& entry : m_entries) {
        std::string record = FormatRecord(entry);
        // The reader would drop it, and the records after it must not suffer for it.
        if (record.size() > kMaxRecordText) continue;
        AppendFramedRecord(bytes, std::move(record));
    }

    int lockFd = -1;
    if (OpenLocked(m_path, lockFd) != 0) return;
    struct stat old {};
    if (::fstat(lockFd, &old) == 0 && (!m_bReadFailed || KeepBackup(lockFd)) && ReplaceFile(m_path, bytes, old))
        m_bReadFailed = false;
    ::close(lockFd);
}

void CRegFile::Scramble(unsigned char* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>((bytes[i] << kRotation) | (bytes[i] >> (8 - kRotation)));
}

void CRegFile::Unscramble(unsigned char* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>((bytes[i] >> kRotation) | (bytes[i] << (8 - kRotation)));
}

RegEntry CRegFile::ParseRecord(const std::string& record) {
    std::string rest = record.substr(0, record.find('\0'));
    RegEntry entry;
    entry.root = ReadNumber(TakeField(rest));
    entry.subKey = TakeField(rest);
    entry.valueName = TakeField(rest);
    entry.number = static_cast<std::int32_t>(ReadNumber(TakeField(rest)));
    entry.text = std::move(rest);
    m_entries.push_back(entry);
    return entry;
}

std::string CRegFile::FormatRecord(const RegEntry& entry) {
    std::string record = std::to_string(entry.root);
    record += ',';
    record += entry.subKey;
    record += ',';
    record += entry.valueName;
    record += ',';
    record += std::to_string(static_cast<std::uint32_t>(entry.number));
    record += ',';
    record += entry.text;
    return record;
}

void CRegFile::AppendFramedRecord(std::string& out, std::string recordText) {
    Scramble(reinterpret_cast<unsigned char*>(recordText.data()), recordText.size());
    out += static_cast<char>(kStartMark);
    for (const char c : recordText) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case 0x00: out += static_cast<char>(kEscape); out += static_cast<char>(0x88); break;
        case kEndMark: out += static_cast<char>(kEscape); out += static_cast<char>(0x52); break;
        case kStartMark: out += static_cast<char>(kEscape); out += static_cast<char>(0x25); break;
        case kEscape: out += static_cast<char>(kEscape); out += static_cast<char>(kEscape); break;
        default: out += c; break;
        }
    }
    out += static_cast<char>(kEndMark);
}

int CRegFile::SelectKey(std::uint32_t root, const char* subKey) {
    m_root = root;
    m_subKey = TextOrEmpty(subKey);
    return 0;
}

RegEntry* CRegFile::FindValue(const char* valueName) {
    m_valueName = TextOrEmpty(valueName);
    for (RegEntry& entry : m_entries)
        if (entry.root == m_root && entry.subKey == m_subKey && entry.valueName == m_valueName) return &entry;
    return nullptr;
}

int CRegFile::QueryIntValue(int& value, const char* valueName) {
    const RegEntry* entry = FindValue(valueName);
    if (entry == nullptr) return -1;
    value = entry->number;
    return 0;
}

int CRegFile::QueryStringValue(char* buffer, std::size_t bufferSize, const char* valueName, int& length) {
    const RegEntry* entry = FindValue(valueName);
    if (entry == nullptr) return -1;
    if (buffer == nullptr || bufferSize == 0) {
        length = 0;
        return 0;
    }
    const std::size_t copied = std::min(entry->text.size(), bufferSize - 1);
    std::memcpy(buffer, entry->text.data(), copied);
    buffer[copied] = '\0';
    length = static_cast<int>(copied);
    return 0;
}

int CRegFile::SetIntValue(int value, const char* valueName) {
    if (RegEntry* entry = FindValue(valueName)) {
        entry->number = value;
        return 0;
    }
    m_entries.push_back(RegEntry{m_root, m_subKey, m_valueName, value, {}});
    return 0;
}

int CRegFile::SetStringValue(const char* value, const char* valueName) {
    if (RegEntry* entry = FindValue(valueName)) {
        entry->text = TextOrEmpty(value);
        return 0;
    }
    m_entries.push_back(RegEntry{m_root, m_subKey, m_valueName, 0, TextOrEmpty(value)});
    return 0;
}
