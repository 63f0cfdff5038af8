// How the settings file is held and saved, the same on every platform: whether the file
// may be replaced whole, where the new bytes go, which leftovers of killed saves are
// removed, when a backup is kept and how, and what a failure means. reg_file_os.h says
// what this promises; the system calls it is made of are in platform/files.h.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "settings/reg_file_os.h"

namespace reg_file_os {

namespace sys = plat::files;

namespace {

// Zeros written at once over the end of an old file that is longer than the new one.
constexpr std::size_t kZeroChunk = 64 * 1024;

// What a backup copy reads of the held file at once.
constexpr std::size_t kReadChunk = 64 * 1024;

sys::Name Ascii(const char* text)
{
    return sys::Name(text, text + std::strlen(text));
}

sys::Name BackupName(const sys::Name& path)
{
    return path + Ascii(".bak");
}

// A new file "<path>.XXXXXX", kept from every other save from its first moment until it
// is moved or removed, so that nobody takes it for the leftover of a killed save.
// Removed when it goes out of scope unless released.
class TempFile {
public:
    explicit TempFile(const sys::Name& path) : m_handle(sys::CreateTemp(path, m_name)) {}
    ~TempFile() { Remove(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    /// False when it could not be made.
    bool IsOpen() const { return m_handle != sys::kNoHandle; }
    sys::Handle File() const { return m_handle; }
    const sys::Name& Name() const { return m_name; }
    /// After the move: the handle, still keeping others out, of what is now the file.
    sys::Handle Release() { return std::exchange(m_handle, sys::kNoHandle); }
    void Remove()
    {
        if (m_handle != sys::kNoHandle)
            sys::RemoveTemp(std::exchange(m_handle, sys::kNoHandle), m_name);
    }

private:
    sys::Name m_name;  // before m_handle: making the file names it
    sys::Handle m_handle = sys::kNoHandle;
};

bool ReadAll(sys::Handle file, std::string& bytes)
{
    bytes.clear();
    std::string chunk(kReadChunk, '\0');
    for (;;) {
        const long got = sys::ReadAt(file, chunk.data(), chunk.size(), bytes.size());
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

// ---- leftovers of killed saves

enum class Leftover { None, Save, Backup };

bool IsTempSuffix(const sys::Name& name, std::size_t from)
{
    if (name.size() != from + sys::kTempSuffixLength)
        return false;
    for (std::size_t i = from; i < name.size(); ++i) {
        const sys::NameChar c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// "<base>.XXXXXX" is a save's new file, "<base>.bak.XXXXXX" a backup's.
Leftover KindOf(const sys::Name& name, const sys::Name& base)
{
    if (!sys::NameStartsWith(name, base + Ascii(".")))
        return Leftover::None;
    if (IsTempSuffix(name, base.size() + 1))
        return Leftover::Save;
    const sys::Name backup = base + Ascii(".bak.");
    if (sys::NameStartsWith(name, backup) && IsTempSuffix(name, backup.size()))
        return Leftover::Backup;
    return Leftover::None;
}

// A save's new file holds nothing, or the start of a settings file, at every moment.
bool StartsLikeSettings(sys::Handle file)
{
    char head[kMagicLength];
    const long got = sys::ReadAt(file, head, sizeof head, 0);
    return got >= 0 && std::memcmp(head, kMagic, static_cast<std::size_t>(got)) == 0;
}

// Only called while the settings file is held: a save makes its temporary files only
// while it holds the file, so whoever made this one is gone, unless it still keeps
// others out of the temporary file itself.
void RemoveIfLeftover(const sys::Folder& folder, const sys::Name& name, Leftover kind, const sys::Facts& held)
{
    sys::Candidate file(folder);
    switch (file.Open(name, held)) {
    case sys::Found::nothing: return;
    case sys::Found::heldFile:
        // A second name of the held file, made for a backup by a save that was killed
        // before it moved it to "<name>.bak". Any other second name is somebody's hard
        // link, and so is every one where backups are copies.
        if (kind == Leftover::Backup && sys::kBackupByLink)
            file.Remove();
        return;
    case sys::Found::unreadable:
        // Another user's, killed before it was given the file's access: an empty one
        // holds nothing to lose; anything else cannot be looked into and stays.
        if (file.Seen().size == 0)
            file.Remove();
        return;
    case sys::Found::opened: break;
    }
    // Where backups are copies, a save's files have one name: a second name of any file
    // is somebody's hard link.
    if (!sys::kBackupByLink && file.Seen().links != 1)
        return;
    if (!file.Claim())
        return;
    if (kind == Leftover::Save && !StartsLikeSettings(file.File()))
        return;
    file.Remove();
}

// ---- the backup after a partial read

// A second name of the file: every byte kept, even those that could not be read. Only
// right where the file itself is replaced whole, never where it is rewritten in place.
bool KeepBackupByLink(const sys::Name& path)
{
    return sys::kBackupByLink && sys::LinkBackup(path, BackupName(path));
}

// Every byte of the held file as "<path>.bak". A copy that cannot read them all makes
// the save write nothing.
bool KeepBackupByCopy(sys::Handle held, const sys::Name& path)
{
    std::string bytes;
    if (!ReadAll(held, bytes))
        return false;
    const sys::Name backup = BackupName(path);
    TempFile temp(backup);
    if (!temp.IsOpen())
        return false;
    // Best made like the file, but a backup that only its maker may read is still one.
    if (!sys::MakeBackupAccessLike(temp.File(), held) || !sys::WriteAt(temp.File(), bytes.data(), bytes.size(), 0)
        || !sys::Flush(temp.File()) || !sys::MoveOver(temp.Name(), backup))
        return false;
    sys::Close(temp.Release());
    return true;
}

// ---- the two ways of saving

enum class Outcome { Done, Failed, NotHere };

// Writes the bytes to a new file made like the held one and moves it over `path`;
// `backupToKeep` keeps the backup once the new file is ready, as a second name of the
// file where it can be.
Outcome ReplaceWhole(sys::Handle& held, const sys::Facts& old, const sys::Name& path, const std::string& bytes,
                     bool backupToKeep, bool& backupKept, sys::Handle& replacement)
{
    // Another name of the file would go on showing the old bytes.
    if (old.links != 1 || !sys::CanBeMadeLike(held, path))
        return Outcome::NotHere;
    TempFile temp(path);
    if (!temp.IsOpen() || !sys::MakeAccessLike(temp.File(), held))
        return Outcome::NotHere;
    if (!sys::WriteAt(temp.File(), bytes.data(), bytes.size(), 0) || !sys::Flush(temp.File()))
        // A disk too full for a second copy may still take the bytes in the old one's
        // place; a failing disk is not asked twice.
        return IsDiskFault(sys::LastErrorCode()) ? Outcome::Failed : Outcome::NotHere;
    if (!sys::MakeAttributesLike(temp.File(), held))
        return Outcome::NotHere;
    bool linked = false;
    if (backupToKeep) {
        linked = KeepBackupByLink(path);
        if (!linked && !KeepBackupByCopy(held, path))
            return Outcome::Failed;
        backupKept = true;
    }
    switch (sys::MoveOverHeld(temp.Name(), path, held)) {
    case sys::Move::moved: replacement = temp.Release(); return Outcome::Done;
    case sys::Move::refused:
        // A file mounted over the name, a sticky folder, no right to replace the file:
        // in place is still open then, unless the backup is a second name of the file.
        return linked ? Outcome::Failed : Outcome::NotHere;
    case sys::Move::failed: break;
    }
    return Outcome::Failed;
}

// The space for the new bytes is reserved first, so a full disk refuses the save before
// any old byte changes.
bool RewriteInPlace(sys::Handle file, const std::string& bytes)
{
    // Described again: where the move was refused, the file held now may be a new one.
    sys::Facts now;
    if (!sys::Describe(file, now))
        return false;
    const std::uint64_t oldSize = now.size;
    const std::uint64_t newSize = bytes.size();
    // A file system that cannot reserve at all: the write finds out for itself.
    if (sys::Reserve(file, oldSize, newSize) == sys::Reservation::refused)
        return false;
    // The new bytes and zeros over the rest of the old ones go out in one write, before
    // the file is cut to its new length: a save killed in between leaves the new records
    // followed by zeros, which the reader skips, never the tail of an old record. (Only
    // a damaged file is so much longer that its zeros need further writes.)
    std::uint64_t zeros = oldSize > newSize ? oldSize - newSize : 0;
    std::string image = bytes;
    image.append(static_cast<std::size_t>(std::min<std::uint64_t>(zeros, kZeroChunk)), '\0');
    zeros -= image.size() - bytes.size();
    if (!sys::WriteAt(file, image.data(), image.size(), 0))
        return false;
    std::uint64_t offset = image.size();
    const std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(zeros, kZeroChunk)), '\0');
    while (zeros > 0) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(zeros, chunk.size()));
        if (!sys::WriteAt(file, chunk.data(), length, offset))
            return false;
        offset += length;
        zeros -= length;
    }
    return sys::Cut(file, newSize) && sys::Flush(file);
}

}  // namespace

FileCause HeldFile::Open(const std::string& path)
{
    return Hold(path, false);
}

FileCause HeldFile::OpenForReading(const std::string& path)
{
    return Hold(path, true);
}

FileCause HeldFile::Hold(const std::string& path, bool forReading)
{
    Close();
    sys::Handle file = sys::kNoHandle;
    const sys::HoldFor purpose = forReading ? sys::HoldFor::reading : sys::HoldFor::writing;
    if (const unsigned long error = sys::OpenHeld(path, purpose, file); error != 0) {
        m_nError = error;
        return forReading ? CauseOfOpenForReading(error) : CauseOf(error);
    }
    m_handle = file;
    return FileCause::none;
}

long HeldFile::Read(char* buffer, std::size_t size, FileCause& cause)
{
    const long got = sys::Read(m_handle, buffer, size);
    if (got < 0) {
        m_nError = sys::LastErrorCode();
        cause = CauseOf(m_nError);
    }
    return got;
}

void HeldFile::RemoveLeftovers(const std::string& path)
{
    sys::Facts held;
    if (m_handle == sys::kNoHandle || !sys::Describe(m_handle, held))
        return;
    const sys::Folder folder(sys::NativeName(path));
    if (!folder.IsOpen())
        return;
    const sys::Name base = folder.Base();
    for (const sys::Name& name : folder.Names())
        if (const Leftover kind = KindOf(name, base); kind != Leftover::None)
            RemoveIfLeftover(folder, name, kind, held);
}

bool HeldFile::Rewrite(const std::string& path, const std::string& bytes, bool keepBackup)
{
    sys::Facts old;
    if (m_handle == sys::kNoHandle || !sys::Describe(m_handle, old))
        return false;
    const sys::Name name = sys::NativeName(path);
    bool backupKept = false;
    // A backup that can only be a copy is made first, while the disk still has room for
    // it; one that may be a second name waits until the file is sure to be replaced.
    if (keepBackup && !sys::kBackupByLink) {
        if (!KeepBackupByCopy(m_handle, name))
            return false;
        backupKept = true;
    }
    sys::Handle replacement = sys::kNoHandle;
    switch (ReplaceWhole(m_handle, old, name, bytes, keepBackup && !backupKept, backupKept, replacement)) {
    case Outcome::Done: m_replacement = replacement; return true;
    case Outcome::Failed: return false;
    case Outcome::NotHere: break;
    }
    // The backup must be a copy here: a second name of the file would change with it.
    if (keepBackup && !backupKept && !KeepBackupByCopy(m_handle, name))
        return false;
    return RewriteInPlace(m_handle, bytes);
}

void HeldFile::Close()
{
    sys::Close(std::exchange(m_replacement, sys::kNoHandle));
    sys::Close(std::exchange(m_handle, sys::kNoHandle));
}

}  // namespace reg_file_os
