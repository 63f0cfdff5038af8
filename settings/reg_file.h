#pragma once
// The private settings file beside the executable and the registry-style records it
// holds. The file is read once when a CRegFile is built and rewritten once when it is
// destroyed; in between every operation works on the records in memory.
//
// File layout: the 6 bytes "DOZUZI", then framed records, each 0xA5, the scrambled
// record text with 0x00, 0x5A, 0xA5 and 0xF7 escaped by 0xF7, then 0x5A. The record
// text is "%u,%s,%s,%u,%s" of root, subkey, value name, number and text. The scramble
// step rotates every byte left by 3 bits.
//
// Threading contract: none. One thread owns a CRegFile; the file itself is guarded
// against other processes while it is open (an exclusive share mode on Windows, a lock
// on POSIX).
//
// Saving: the file is replaced whole (a new file renamed over it) only where the new
// file can keep everything of the old one that decides who may use it and the old one
// has no second name; anywhere else it is rewritten in place, with the space reserved
// first. Leftovers of a killed save are removed by whoever holds the file
// next. How the file is held and saved is in reg_file_os.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// One setting: a registry-style value that carries both an integer and a text.
struct RegEntry {
    std::uint32_t root = 0;
    std::string subKey;
    std::string valueName;
    /// 0 when the entry was created by a text write.
    std::int32_t number = 0;
    /// Empty when the entry was created by an integer write.
    std::string text;
};

/// Why the settings file could not be opened or read; the values match the causes
/// that the load error messages are chosen by.
enum class FileCause : int {
    none = 0,
    generic = 1,
    fileNotFound = 2,
    badPath = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidFile = 6,
    removeCurrentDir = 7,
    directoryFull = 8,
    badSeek = 9,
    hardIO = 10,
    sharingViolation = 11,
    lockViolation = 12,
    diskFull = 13,
    endOfFile = 14,
};

#ifdef _WIN32
/// The cause that a Windows error code (GetLastError) stands for when opening or
/// reading the settings file.
FileCause FileCauseFromWin32Error(unsigned long error);
/// FileCauseMessage(FileCauseFromWin32Error(error)).
const char* LoadErrorMessageForWin32Error(unsigned long error);
#else
/// The cause that a POSIX error (errno) stands for when opening, locking or reading the
/// settings file.
FileCause FileCauseFromErrno(int error);
/// FileCauseMessage(FileCauseFromErrno(error)).
const char* LoadErrorMessageForErrno(int error);
#endif
/// The text shown to the user for a load error of this cause.
const char* FileCauseMessage(FileCause cause);

/// The settings file name for an executable (plat::files::ExecutablePath): the path cut
/// before the first "." of its last component (when there is one), then ".TOL".
std::string SettingsFileNameFor(const std::string& executablePath);

/// How a settings object uses its file.
enum class SettingsAccess {
    /// Loaded (the file created when missing) and rewritten at the end: the window's way.
    ReadWrite,
    /// Only read, never created and never written; changes live in memory only. For
    /// whatever must leave the settings as they are (the bridge without a window, reads
    /// of the settings tool), which then also works where the file may only be read.
    ReadOnly,
};

class CRegFile {
public:
    /// Longest record text that is read or written; a longer record in a damaged file
    /// is dropped on reading, as is one whose entry, written back in the regular form,
    /// would be longer; an entry whose record would be longer is not written.
    static constexpr std::size_t kMaxRecordText = 64 * 1024;

    /// Loads the settings file beside the running executable.
    CRegFile();
    /// Loads the settings file at `path` instead (beside the executable when empty).
    explicit CRegFile(std::string path, SettingsAccess access = SettingsAccess::ReadWrite);
    /// Saves the file, then frees the entries; after a Save that wrote the file, only
    /// when the entries have changed since (a save made as the session ends must not
    /// be repeated over whatever came after it).
    virtual ~CRegFile();

    CRegFile(const CRegFile&) = delete;
    CRegFile& operator=(const CRegFile&) = delete;

    /// Reads the whole file into the entries: 0 when it was opened and read to its end,
    /// -1 on a wrong magic or a file error (see LoadErrorMessage). A missing file is
    /// created empty, except for SettingsAccess::ReadOnly, where it is the error "The
    /// file could not be located.". What is wrong with the bytes of a file that was read
    /// is in LoadDamage and LoadOddity.
    int Load();
    /// Rewrites the whole file from the entries: replaced whole where a new file can be
    /// made exactly like the old one, in place otherwise; a failure (a full disk) leaves
    /// the previous bytes. After a load that could not read the whole file, the file is
    /// kept as "<name>.bak" first. Writes nothing when Load could not open the file or
    /// another process holds it, over a damaged file (LoadDamage), for
    /// SettingsAccess::ReadOnly, or after DiscardChanges.
    void Save();
    /// From now on the file is never written: what changes stays in memory and is gone
    /// at the end. For a program whose settings object was loaded for a window that it
    /// then does not show.
    void DiscardChanges() { m_bDiscardChanges = true; }

    /// Rotates each of `length` bytes left by 3 bits, in place.
    static void Scramble(unsigned char* bytes, std::size_t length);
    /// Rotates each of `length` bytes right by 3 bits, in place.
    static void Unscramble(unsigned char* bytes, std::size_t length);

    /// Splits one unscrambled record text (up to its first zero byte) into an entry,
    /// appends it to the entries and returns a copy. Numbers are read as decimal, with
    /// blanks before and one sign allowed, up to the first character that is not a
    /// digit; a number beyond 32 bits is refused (the entry is not appended, and the
    /// file is damaged), as is one of a record too long to be written back.
    RegEntry ParseRecord(const std::string& record);
    /// "%u,%s,%s,%u,%s" of the entry's five fields.
    static std::string FormatRecord(const RegEntry& entry);
    /// Appends the framed form of a record text: 0xA5, scrambled and escaped bytes, 0x5A.
    static void AppendFramedRecord(std::string& out, std::string recordText);

    /// Selects the key that the value operations below work in. Result 0.
    int SelectKey(std::uint32_t root, const char* subKey);
    /// 0 and the number of the first matching value, or -1 with `value` untouched.
    int QueryIntValue(int& value, const char* valueName);
    /// 0 and the text of the first matching value, or -1 with buffer and length
    /// untouched. At most bufferSize - 1 bytes and a terminating zero are written;
    /// `length` receives the number of text bytes copied.
    int QueryStringValue(char* buffer, std::size_t bufferSize, const char* valueName, int& length);
    /// Sets the number of the first matching value (its text stays), or appends a new
    /// value with an empty text. Result 0.
    int SetIntValue(int value, const char* valueName);
    /// Sets the text of the first matching value (its number stays), or appends a new
    /// value with number 0. Result 0.
    int SetStringValue(const char* value, const char* valueName);

    /// Every entry: those of the file in file order, then those created since.
    const std::vector<RegEntry>& Entries() const { return m_entries; }
    /// The settings file's full name; empty when Load could not open it.
    const std::string& Path() const { return m_path; }
    /// The message for the latest Load's file error; empty when there was none.
    const std::string& LoadErrorMessage() const { return m_strLoadError; }
    /// The latest Load's file error in the system's words ("Permission denied"), the
    /// file it was about, and its cause; empty and none when there was none.
    const std::string& LoadErrorReason() const { return m_strLoadReason; }
    const std::string& LoadErrorPath() const { return m_strLoadPath; }
    FileCause LoadErrorCause() const { return m_loadCause; }
    /// The group that owns that file where the system has file groups ("dialout" for a
    /// file shared by the serial port users); empty when unknown.
    const std::string& LoadErrorFileGroup() const { return m_strLoadGroup; }

    /// What makes the file read by the latest Load damaged, in one phrase: not a
    /// settings file at all, cut short, or holding a record or number that the reader
    /// refuses ("not a settings file: it does not begin with \"DOZUZI\""); empty when
    /// it is not. Such a file may be all there is of the settings, so nothing is saved
    /// over it. An empty file is not damaged: it is a file without settings.
    std::string LoadDamage() const;
    /// What the file holds that Save would write otherwise, in one phrase (a number
    /// with letters after it, read as its digits say; a record without all its fields);
    /// empty when nothing. The values are used as read; Save writes them in its form.
    std::string LoadOddity() const;

private:
    RegEntry* FindValue(const char* valueName);
    /// The whole file as Save writes it from the entries.
    std::string FileBytes() const;
    void FailLoad(FileCause cause, unsigned long error, const std::string& path);
    void DropUnwritableEntries();
    void NoteDamage(std::string what) { m_damage.push_back(std::move(what)); }
    void NoteOddity(std::string what) { m_oddities.push_back(std::move(what)); }

    std::uint32_t m_root = 0;
    std::string m_subKey;
    std::string m_valueName;
    std::string m_path;
    std::vector<RegEntry> m_entries;

    /// The file Load opens; empty for the file beside the executable.
    std::string m_requestedPath;
    std::string m_strLoadError;
    std::string m_strLoadReason;
    std::string m_strLoadPath;
    std::string m_strLoadGroup;
    FileCause m_loadCause = FileCause::none;
    /// What the latest Load found wrong, each in a phrase.
    std::vector<std::string> m_damage;
    std::vector<std::string> m_oddities;
    /// Load opened the file but could not read all of it: Save keeps a backup first.
    bool m_bReadFailed = false;
    SettingsAccess m_access = SettingsAccess::ReadWrite;
    bool m_bDiscardChanges = false;
    /// What the latest Save wrote; nothing yet when m_bSaved is false.
    bool m_bSaved = false;
    std::string m_savedBytes;
};
