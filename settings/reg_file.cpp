// The settings file's format, reader, writer and entries; the file itself is held
// through reg_file_os.h, over the platform's file layer.

#include "settings/reg_file.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/files.h"
#include "platform/printable_text.h"
#include "settings/reg_file_os.h"

namespace {

using reg_file_os::kMagic;
using reg_file_os::kMagicLength;

constexpr unsigned char kStartMark = 0xA5;
constexpr unsigned char kEndMark = 0x5A;
constexpr unsigned char kEscape = 0xF7;

constexpr unsigned kRotation = 3;

// How often an open that meets another opener is tried again while it waits.
constexpr std::chrono::milliseconds kHeldElsewhereRetry{20};

// Opens the file, waiting up to kHeldElsewhereWaitMs for another opener to let go of it;
// the last try comes after the bound has passed, so a slow machine still gets one.
FileCause OpenWaitingForOthers(reg_file_os::HeldFile& file, const std::string& path,
                               SettingsAccess access = SettingsAccess::ReadWrite)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::files::kHeldElsewhereWaitMs);
    for (;;) {
        const bool lastTry = std::chrono::steady_clock::now() >= deadline;
        const FileCause cause = access == SettingsAccess::ReadOnly ? file.OpenForReading(path) : file.Open(path);
        if (cause != FileCause::sharingViolation || lastTry)
            return cause;
        std::this_thread::sleep_for(kHeldElsewhereRetry);
    }
}

const char* TextOrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A number field as the reader takes it: decimal with blanks before and one sign
// allowed, accumulated modulo 2^32 up to the first character that is not a digit, so
// every number that Save writes reads back as the same 32 bits. Whether the field was
// just digits (as Save writes them), and whether it fits 32 bits at all: a larger one
// would come out as some other number.
struct NumberField {
    std::uint32_t value = 0;
    bool bPlain = false;
    bool bInRange = true;
};

NumberField ReadNumber(const std::string& field)
{
    NumberField number;
    std::size_t i = 0;
    while (i < field.size() && IsBlank(field[i]))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    const std::size_t digitsFrom = i;
    std::uint64_t magnitude = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        number.value = number.value * 10u + static_cast<std::uint32_t>(field[i] - '0');
        if (magnitude <= 0xFFFFFFFFu)
            magnitude = magnitude * 10u + static_cast<std::uint64_t>(field[i] - '0');
    }
    number.bInRange = magnitude <= 0xFFFFFFFFu;
    number.bPlain = digitsFrom == 0 && i == field.size() && i > 0;
    if (negative)
        number.value = 0u - number.value;
    return number;
}

// A value from the file as the phrases about it quote it.
std::string Quoted(const std::string& text)
{
    return "\"" + plat::PrintableText(text) + "\"";
}

// The first phrase, and how many more there are.
std::string FirstOf(const std::vector<std::string>& phrases)
{
    if (phrases.empty())
        return {};
    if (phrases.size() == 1)
        return phrases.front();
    return phrases.front() + " (and " + std::to_string(phrases.size() - 1) + " more)";
}

// The text before the next comma, which is consumed with it; empty and nothing
// consumed when there is no comma left.
std::string TakeField(std::string& rest)
{
    const std::size_t comma = rest.find(',');
    if (comma == std::string::npos)
        return {};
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
    bool Feed(const unsigned char* bytes, std::size_t length)
    {
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned char byte = bytes[i];
            switch (m_state) {
            case State::Magic:
                if (byte != static_cast<unsigned char>(kMagic[m_nMagicSeen])) {
                    m_state = State::WrongMagic;
                    return false;
                }
                if (++m_nMagicSeen == kMagicLength)
                    m_state = State::BetweenRecords;
                break;
            case State::BetweenRecords:
                if (byte == kStartMark) {
                    m_record.clear();
                    m_bTooLong = false;
                    m_state = State::InRecord;
                } else {
                    ++m_nStray;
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
            case State::WrongMagic: return false;
            }
        }
        return m_state != State::WrongMagic;
    }

    /// At the end of the file: whether it began with the whole magic.
    bool MagicMatched() const { return m_state != State::Magic && m_state != State::WrongMagic; }
    /// ... whether it ended within the magic, every byte of it right so far.
    bool EndedInMagic() const { return m_state == State::Magic && m_nMagicSeen > 0; }
    /// ... whether it ended inside a record.
    bool EndedInRecord() const { return m_state == State::InRecord || m_state == State::Escape; }
    /// Bytes between records, which Save never writes, skipped.
    std::size_t StrayBytes() const { return m_nStray; }
    /// Records too long to be read, dropped.
    std::size_t TooLongRecords() const { return m_nTooLong; }

private:
    enum class State { Magic, BetweenRecords, InRecord, Escape, WrongMagic };

    static unsigned char Unescape(unsigned char byte)
    {
        switch (byte) {
        case 0x25: return 0xA5;
        case 0x52: return 0x5A;
        case 0x88: return 0x00;
        default: return byte;
        }
    }

    // Only a damaged file has a record this long; collecting stops, and the record is
    // dropped at its end mark so that the records after it still load.
    void Append(unsigned char byte)
    {
        if (m_record.size() < CRegFile::kMaxRecordText)
            m_record.push_back(static_cast<char>(byte));
        else
            m_bTooLong = true;
    }

    void CompleteRecord()
    {
        if (m_bTooLong) {
            ++m_nTooLong;
            return;
        }
        CRegFile::Unscramble(reinterpret_cast<unsigned char*>(m_record.data()), m_record.size());
        m_file.ParseRecord(m_record);
    }

    CRegFile& m_file;
    State m_state = State::Magic;
    std::size_t m_nMagicSeen = 0;
    std::string m_record;
    bool m_bTooLong = false;
    std::size_t m_nStray = 0;
    std::size_t m_nTooLong = 0;
};

// An empty file is one without settings (the package makes it so); anything else that
// Save would not have written is said, and what lost part of the settings on the way
// keeps the file from being saved over. What the file as a whole shows comes first.
void NoteWhatTheReaderFound(const RecordReader& reader, std::uint64_t total, std::vector<std::string>& damage,
                            std::vector<std::string>& oddities)
{
    std::vector<std::string> found;
    if (reader.EndedInMagic())
        found.push_back("cut short: it ends within its first 6 bytes, \"DOZUZI\"");
    else if (!reader.MagicMatched() && total > 0)
        found.push_back("not a settings file: it does not begin with \"DOZUZI\"");
    if (reader.EndedInRecord())
        found.push_back("cut short: it ends inside a record");
    if (reader.TooLongRecords() > 0)
        found.push_back(std::to_string(reader.TooLongRecords()) + " record(s) longer than "
                        + std::to_string(CRegFile::kMaxRecordText) + " bytes, not read");
    damage.insert(damage.begin(), found.begin(), found.end());
    if (reader.StrayBytes() > 0)
        oddities.insert(oddities.begin(), std::to_string(reader.StrayBytes()) + " byte(s) outside any record, skipped");
}

}  // namespace

const char* FileCauseMessage(FileCause cause)
{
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

std::string SettingsFileNameFor(const std::string& executablePath)
{
    const std::size_t slash = executablePath.find_last_of(plat::files::kPathSeparators);
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = executablePath.find('.', nameStart);
    return executablePath.substr(0, dot) + ".TOL";
}

CRegFile::CRegFile()
{
    Load();
}

CRegFile::CRegFile(std::string path, SettingsAccess access) : m_requestedPath(std::move(path)), m_access(access)
{
    Load();
}

CRegFile::~CRegFile()
{
    if (!m_bSaved || FileBytes() != m_savedBytes)
        Save();
}

void CRegFile::FailLoad(FileCause cause, unsigned long error, const std::string& path)
{
    m_strLoadError = FileCauseMessage(cause);
    m_loadCause = cause;
    m_strLoadReason = plat::files::SystemErrorText(error);
    // The file itself, not a link to it (the package's program finds its settings
    // through one): that is the file to look at and to put right.
    m_strLoadPath = path.empty() ? std::string() : plat::files::ResolvedPath(path);
    m_strLoadGroup = path.empty() ? std::string() : plat::files::FileGroupName(path);
}

int CRegFile::Load()
{
    m_entries.clear();
    m_path.clear();
    m_strLoadError.clear();
    m_strLoadReason.clear();
    m_strLoadPath.clear();
    m_strLoadGroup.clear();
    m_loadCause = FileCause::none;
    m_bReadFailed = false;
    m_damage.clear();
    m_oddities.clear();

    std::string name = m_requestedPath;
    if (name.empty()) {
        const std::string executable = plat::files::ExecutablePath();
        if (executable.empty()) {
            const unsigned long error = plat::files::LastErrorCode();
            FailLoad(reg_file_os::CauseOf(error), error, {});
            return -1;
        }
        name = SettingsFileNameFor(executable);
    }

    reg_file_os::HeldFile file;
    if (const FileCause cause = OpenWaitingForOthers(file, name, m_access); cause != FileCause::none) {
        FailLoad(cause, file.LastError(), name);
        return -1;
    }
    m_path = plat::files::ResolvedPath(name);
    // A reader leaves the folder as it is: what a killed save left is the next writer's.
    if (m_access == SettingsAccess::ReadWrite)
        file.RemoveLeftovers(m_path);

    RecordReader reader(*this);
    std::string chunk(64 * 1024, '\0');
    std::uint64_t total = 0;
    for (;;) {
        FileCause cause = FileCause::none;
        const long got = file.Read(chunk.data(), chunk.size(), cause);
        if (got < 0) {
            file.Close();
            m_bReadFailed = true;
            DropUnwritableEntries();
            FailLoad(cause, file.LastError(), m_path);
            return -1;
        }
        if (got == 0)
            break;
        total += static_cast<std::uint64_t>(got);
        if (!reader.Feed(reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<std::size_t>(got)))
            break;
    }
    file.Close();
    DropUnwritableEntries();
    NoteWhatTheReaderFound(reader, total, m_damage, m_oddities);
    return reader.MagicMatched() ? 0 : -1;
}

// Save writes an entry in its regular form, which can be longer than the record it was
// read from (numbers written out in full, missing commas added). An entry that Save
// would refuse as too long is dropped as it loads, like a record that is too long
// itself, so that the run never uses a setting that silently vanishes at exit.
void CRegFile::DropUnwritableEntries()
{
    const std::size_t before = m_entries.size();
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [](const RegEntry& entry) { return FormatRecord(entry).size() > kMaxRecordText; }),
                    m_entries.end());
    if (m_entries.size() != before)
        NoteDamage(std::to_string(before - m_entries.size())
                   + " record(s) too long in the form they are written in, "
                     "not read");
}

std::string CRegFile::FileBytes() const
{
    std::string bytes(kMagic, kMagicLength);
    for (const RegEntry& entry : m_entries) {
        std::string record = FormatRecord(entry);
        // The reader would drop it, and the records after it must not suffer for it.
        if (record.size() > kMaxRecordText)
            continue;
        AppendFramedRecord(bytes, std::move(record));
    }
    return bytes;
}

void CRegFile::Save()
{
    // A damaged file may be all that is left of the settings: it is put right by hand.
    if (m_path.empty() || m_access == SettingsAccess::ReadOnly || m_bDiscardChanges || !m_damage.empty())
        return;
    std::string bytes = FileBytes();

    reg_file_os::HeldFile file;
    if (OpenWaitingForOthers(file, m_path) != FileCause::none)
        return;
    file.RemoveLeftovers(m_path);
    // After a read error the records behind it exist only in the file: it is kept as
    // "<name>.bak" first, and nothing is written when it cannot be.
    if (!file.Rewrite(m_path, bytes, m_bReadFailed))
        return;
    m_bReadFailed = false;
    m_bSaved = true;
    m_savedBytes = std::move(bytes);
}

std::string CRegFile::LoadDamage() const
{
    return FirstOf(m_damage);
}

std::string CRegFile::LoadOddity() const
{
    return FirstOf(m_oddities);
}

void CRegFile::Scramble(unsigned char* bytes, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>((bytes[i] << kRotation) | (bytes[i] >> (8 - kRotation)));
}

void CRegFile::Unscramble(unsigned char* bytes, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>((bytes[i] >> kRotation) | (bytes[i] << (8 - kRotation)));
}

RegEntry CRegFile::ParseRecord(const std::string& record)
{
    std::string rest = record.substr(0, record.find('\0'));
    const bool allFields = std::count(rest.begin(), rest.end(), ',') >= 4;
    RegEntry entry;
    const std::string rootField = TakeField(rest);
    const NumberField root = ReadNumber(rootField);
    entry.root = root.value;
    entry.subKey = TakeField(rest);
    entry.valueName = TakeField(rest);
    const std::string numberField = TakeField(rest);
    const NumberField number = ReadNumber(numberField);
    entry.number = static_cast<std::int32_t>(number.value);
    entry.text = std::move(rest);

    const std::string name = entry.valueName.empty() ? std::string("a record") : plat::PrintableText(entry.valueName);
    if (!root.bInRange || !number.bInRange) {
        NoteDamage(name + (!root.bInRange ? " has the root " + Quoted(rootField) : " " + Quoted(numberField))
                   + ", a number beyond 32 bits: not read");
        return entry;
    }
    if (!allFields)
        NoteOddity(name + " lacks some of its five fields, \"root,subkey,name,number,text\": read as "
                   + Quoted(FormatRecord(entry)));
    else if (!root.bPlain)
        NoteOddity(name + " has the root " + Quoted(rootField) + ", not a plain number: read as "
                   + std::to_string(entry.root));
    else if (!number.bPlain)
        NoteOddity(name + " " + Quoted(numberField) + " is not a plain number: read as "
                   + std::to_string(entry.number));
    m_entries.push_back(entry);
    return entry;
}

std::string CRegFile::FormatRecord(const RegEntry& entry)
{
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

void CRegFile::AppendFramedRecord(std::string& out, std::string recordText)
{
    Scramble(reinterpret_cast<unsigned char*>(recordText.data()), recordText.size());
    out += static_cast<char>(kStartMark);
    for (const char c : recordText) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case 0x00:
            out += static_cast<char>(kEscape);
            out += static_cast<char>(0x88);
            break;
        case kEndMark:
            out += static_cast<char>(kEscape);
            out += static_cast<char>(0x52);
            break;
        case kStartMark:
            out += static_cast<char>(kEscape);
            out += static_cast<char>(0x25);
            break;
        case kEscape:
            out += static_cast<char>(kEscape);
            out += static_cast<char>(kEscape);
            break;
        default: out += c; break;
        }
    }
    out += static_cast<char>(kEndMark);
}

int CRegFile::SelectKey(std::uint32_t root, const char* subKey)
{
    m_root = root;
    m_subKey = TextOrEmpty(subKey);
    return 0;
}

RegEntry* CRegFile::FindValue(const char* valueName)
{
    m_valueName = TextOrEmpty(valueName);
    for (RegEntry& entry : m_entries)
        if (entry.root == m_root && entry.subKey == m_subKey && entry.valueName == m_valueName)
            return &entry;
    return nullptr;
}

int CRegFile::QueryIntValue(int& value, const char* valueName)
{
    const RegEntry* entry = FindValue(valueName);
    if (entry == nullptr)
        return -1;
    value = entry->number;
    return 0;
}

int CRegFile::QueryStringValue(char* buffer, std::size_t bufferSize, const char* valueName, int& length)
{
    const RegEntry* entry = FindValue(valueName);
    if (entry == nullptr)
        return -1;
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

int CRegFile::SetIntValue(int value, const char* valueName)
{
    if (RegEntry* entry = FindValue(valueName)) {
        entry->number = value;
        return 0;
    }
    m_entries.push_back(RegEntry{m_root, m_subKey, m_valueName, value, {}});
    return 0;
}

int CRegFile::SetStringValue(const char* value, const char* valueName)
{
    if (RegEntry* entry = FindValue(valueName)) {
        entry->text = TextOrEmpty(value);
        return 0;
    }
    m_entries.push_back(RegEntry{m_root, m_subKey, m_valueName, 0, TextOrEmpty(value)});
    return 0;
}
