// The settings file's name and byte format: built by hand, read through CRegFile, and
// written by it.

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/windows_api.h"
#endif

#include "settings/reg_file.h"
#include "settings_test_util.h"

using namespace settings_test;

namespace {

RegEntry Entry(std::uint32_t root, std::string subKey, std::string valueName, std::int32_t number, std::string text)
{
    return RegEntry{root, std::move(subKey), std::move(valueName), number, std::move(text)};
}

void ExpectEntries(const std::vector<RegEntry>& actual, const std::vector<RegEntry>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(actual[i].root, expected[i].root);
        EXPECT_EQ(actual[i].subKey, expected[i].subKey);
        EXPECT_EQ(actual[i].valueName, expected[i].valueName);
        EXPECT_EQ(actual[i].number, expected[i].number);
        EXPECT_EQ(actual[i].text, expected[i].text);
    }
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
    }
    return out;
}

}  // namespace

TEST(SettingsFileName, CutsTheExecutableNameAtItsFirstDot)
{
    const std::string longFolder = "/" + std::string(1000, 'd') + ".x";
    const struct {
        std::string executable, settings;
    } cases[] = {
        {"/opt/timing/VavizodudOd", "/opt/timing/VavizodudOd.TOL"},
        {"/a/Race.2009/VavizodudOd.exe", "/a/Race.2009/VavizodudOd.TOL"},
        {"x/VavizodudOd.old.exe", "x/VavizodudOd.TOL"},
        {"VavizodudOd", "VavizodudOd.TOL"},
        {longFolder + "/VavizodudOd.exe", longFolder + "/VavizodudOd.TOL"},
#ifdef _WIN32
        {"C:\\Timing\\VavizodudOd.exe", "C:\\Timing\\VavizodudOd.TOL"},
        {"D:\\Race.2009\\VavizodudOd.exe", "D:\\Race.2009\\VavizodudOd.TOL"},
        {"C:\\Timing\\VavizodudOd.old.exe", "C:\\Timing\\VavizodudOd.TOL"},
        {"\\\\?\\C:\\Race.2009/sub.d\\VavizodudOd.exe", "\\\\?\\C:\\Race.2009/sub.d\\VavizodudOd.TOL"},
        {"\\\\server\\share.x\\VavizodudOd", "\\\\server\\share.x\\VavizodudOd.TOL"},
#endif
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsFileNameFor(c.executable), c.settings) << c.executable;
}

TEST(SettingsFormat, ScrambleRotatesEveryByteLeftByThreeBits)
{
    std::string text = "0,,,0";
    CRegFile::Scramble(reinterpret_cast<unsigned char*>(text.data()), text.size());
    EXPECT_EQ(text, "\x81\x61\x61\x61\x81");

    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    std::string round = all;
    CRegFile::Scramble(reinterpret_cast<unsigned char*>(round.data()), round.size());
    CRegFile::Unscramble(reinterpret_cast<unsigned char*>(round.data()), round.size());
    EXPECT_EQ(round, all);
}

TEST(SettingsFormat, FramingEscapesTheFourSpecialScrambledBytes)
{
    // 0x00, 'K', 0xB4 and 0xFE scramble to 0x00, 0x5A, 0xA5 and 0xF7; 'A' to 0x0A.
    std::string out;
    CRegFile::AppendFramedRecord(out, std::string("\0K\xB4\xFE"
                                                  "A",
                                                  5));
    EXPECT_EQ(Hex(out), Hex("\xA5\xF7\x88\xF7\x52\xF7\x25\xF7\xF7\x0A\x5A"));
}

TEST(SettingsFormat, SaveWritesTheMagicThenOneFramedRecordPerEntry)
{
    TempDir dir;
    const std::string path = dir / "app.TOL";
    WriteBytes(path, kMagic + "\xA5\x5A");
    {
        CRegFile file(path);
        file.SelectKey(0x80000003u, "Miscl");
        file.SetIntValue(-1, "K");
        file.SetStringValue("K", "K");
    }
    // "0,,,0," then "2147483651,Miscl,K,4294967295,K", each 'K' scrambled to an escaped 0x5A.
    const std::string expected =
        kMagic + "\xA5\x81\x61\x61\x61\x81\x61\x5A"
        + "\xA5\x91\x89\xA1\xB9\xA1\xC1\x99\xB1\xA9\x89\x61\x6A\x4B\x9B\x1B\x63\x61\xF7\x52\x61\xA1\x91\xC9\xA1"
          "\xC9\xB1\xB9\x91\xC9\xA9\x61\xF7\x52\x5A";
    EXPECT_EQ(Hex(ReadBytes(path)), Hex(expected));
}

// Numbers are read as the format says (blanks and one sign first, digits up to the
// first character that is not one, modulo 2^32 so that -1 written as 4294967295 reads
// back); what Save would have written otherwise is said, and a number beyond 32 bits,
// which would come out as some other number, is refused.
TEST(SettingsFormat, ParseRecordSplitsAtTheFirstFourCommasAndReadsNumbersAsTheFormatSays)
{
    const struct {
        std::string record;
        RegEntry entry;
        bool appended;
        const char* said;  // the oddity, or the damage where it is not appended
    } cases[] = {
        {"2147483651,Miscl,IPAddress,4294967295,a,b,,c", Entry(0x80000003u, "Miscl", "IPAddress", -1, "a,b,,c"), true,
         ""},
        {"", Entry(0, "", "", 0, ""), true,
         "a record lacks some of its five fields, \"root,subkey,name,number,text\": read as \"0,,,0,\""},
        {"no comma at all", Entry(0, "", "", 0, "no comma at all"), true,
         "a record lacks some of its five fields, \"root,subkey,name,number,text\": read as \"0,,,0,no comma at "
         "all\""},
        {"7,Sub,Name", Entry(7, "Sub", "", 0, "Name"), true,
         "a record lacks some of its five fields, \"root,subkey,name,number,text\": read as \"7,Sub,,0,Name\""},
        {"7,Sub,Name,12", Entry(7, "Sub", "Name", 0, "12"), true,
         "Name lacks some of its five fields, \"root,subkey,name,number,text\": read as \"7,Sub,Name,0,12\""},
        {" \t+12,S,N,-1,", Entry(12, "S", "N", -1, ""), true,
         "N has the root \" <09>+12\", not a plain number: read as 12"},
        {"-2147483645,S,N,12abc,", Entry(0x80000003u, "S", "N", 12, ""), true,
         "N has the root \"-2147483645\", not a plain number: read as 2147483651"},
        {"2147483651,Miscl,IPPort, 201abc,", Entry(0x80000003u, "Miscl", "IPPort", 201, ""), true,
         "IPPort \" 201abc\" is not a plain number: read as 201"},
        {"x1,S,N,+-3,", Entry(0, "S", "N", 0, ""), true, "N has the root \"x1\", not a plain number: read as 0"},
        {std::string("1,S,N,2,te\0xt", 13), Entry(1, "S", "N", 2, "te"), true, ""},
        {"4294967296,S,N,1,", Entry(0, "S", "N", 1, ""), false,
         "N has the root \"4294967296\", a number beyond 32 bits: not read"},
        {"2147483651,Miscl,ComPortTolTx,4294967297,", Entry(0x80000003u, "Miscl", "ComPortTolTx", 1, ""), false,
         "ComPortTolTx \"4294967297\", a number beyond 32 bits: not read"},
        {"2147483651,Miscl,ComPortTolTx,99999999999999999999,",
         Entry(0x80000003u, "Miscl", "ComPortTolTx", 1661992959, ""), false,
         "ComPortTolTx \"99999999999999999999\", a number beyond 32 bits: not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        TempDir dir;
        CRegFile file(dir / "p.TOL");
        const RegEntry returned = file.ParseRecord(c.record);
        ExpectEntries({returned}, {c.entry});
        if (c.appended) {
            ExpectEntries(file.Entries(), {c.entry});
            EXPECT_EQ(file.LoadOddity(), c.said);
            EXPECT_EQ(file.LoadDamage(), "");
        } else {
            EXPECT_TRUE(file.Entries().empty());
            EXPECT_EQ(file.LoadDamage(), c.said);
        }
    }
}

TEST(SettingsFormat, ReaderSkipsStrayBytesDropsCutRecordsAndKeepsDuplicates)
{
    const std::string rec1 = Framed("1,S,A,1,one");
    const std::string rec2 = Framed("1,S,A,2,two");
    const struct {
        const char* name;
        std::string bytes;
        int result;
        std::vector<RegEntry> entries;
    } cases[] = {
        {"magic only", kMagic, 0, {}},
        {"empty file", "", -1, {}},
        {"short magic", "DOZUZ", -1, {}},
        {"wrong magic", "DOZUZX" + rec1, -1, {}},
        {"empty record", kMagic + "\xA5\x5A", 0, {Entry(0, "", "", 0, "")}},
        {"duplicates in file order",
         kMagic + rec1 + rec2,
         0,
         {Entry(1, "S", "A", 1, "one"), Entry(1, "S", "A", 2, "two")}},
        {"stray bytes between records",
         kMagic + std::string("x\x5A\xF7\0", 4) + rec1 + "\x5A\x88" + rec2 + "zz",
         0,
         {Entry(1, "S", "A", 1, "one"), Entry(1, "S", "A", 2, "two")}},
        {"record cut by the end", kMagic + rec1 + rec2.substr(0, 5), 0, {Entry(1, "S", "A", 1, "one")}},
        {"cut right after an escape byte", kMagic + rec1 + "\xA5\x89\xF7", 0, {Entry(1, "S", "A", 1, "one")}},
        // Inside a record, 0xA5 is data; after 0xF7 an unknown byte stands for itself,
        // and an escaped zero ends the record text.
        {"raw bytes inside a record",
         kMagic + "\xA5\x89\x61\x61\x61\x81\x61\xF7\xF7\xA5\x5A",
         0,
         {Entry(1, "", "", 0, std::string(1, '\xFE') + "\xB4")}},
        {"escaped zero ends the text",
         kMagic + "\xA5\x89\x61\x61\x61\x81\x61\x0A\xF7\x88\x0A\x5A",
         0,
         {Entry(1, "", "", 0, "A")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "p.TOL";
        WriteBytes(path, c.bytes);
        CRegFile file(path);
        EXPECT_EQ(file.Load(), c.result);
        EXPECT_EQ(file.LoadErrorMessage(), "");
        ExpectEntries(file.Entries(), c.entries);
    }
}

TEST(SettingsFormat, EntriesRoundTripThroughTheFile)
{
    TempDir dir;
    const std::string path = dir / "p.TOL";
    const std::vector<RegEntry> entries = {
        Entry(0x80000003u, "Miscl", "IPAddress", -1, "10.0.0.1,with,commas,"),
        Entry(0, "", "", 0, ""),
        // Every byte that scrambles to 0x5A, 0xA5 or 0xF7, and every other byte but zero.
        Entry(0xFFFFFFFFu, "K\xB4\xFE", "KK", 0x7FFFFFFF, "K\xB4\xFE K"),
        Entry(0x80000003u, "Miscl", "IPAddress", -2147483647 - 1, "second of a duplicate pair"),
    };
    std::string allBytes;
    for (int b = 1; b < 256; ++b)
        if (b != ',')
            allBytes += static_cast<char>(b);
    std::vector<RegEntry> expected = entries;
    expected.push_back(Entry(1, allBytes, allBytes, 1, allBytes + ","));

    WriteBytes(path, kMagic);
    {
        CRegFile file(path);
        for (const RegEntry& e : expected)
            file.ParseRecord(CRegFile::FormatRecord(e));
    }
    CRegFile reread(path);
    EXPECT_EQ(reread.LoadErrorMessage(), "");
    ExpectEntries(reread.Entries(), expected);
    EXPECT_NE(ReadBytes(path).find("\xA5\x81\x61\x61\x61\x81\x61\x5A"), std::string::npos) << "empty record as 0,,,0,";
}

TEST(SettingsFormat, RecordsUpTo64KiBAreKeptWholeAndLongerOnesDropped)
{
    const std::string fits = "1,S,N,2," + std::string(CRegFile::kMaxRecordText - 8, 'x');
    const std::string tooLong = fits + "y";
    ASSERT_EQ(fits.size(), CRegFile::kMaxRecordText);

    TempDir dir;
    const std::string path = dir / "p.TOL";
    // No save writes a record that long: the file is damaged, and left as it is.
    const std::string damaged = kMagic + Framed(fits) + Framed(tooLong) + Framed("3,S,After,3,");
    WriteBytes(path, damaged);
    {
        CRegFile file(path);
        ASSERT_EQ(file.Entries().size(), 2u);
        EXPECT_EQ(file.Entries()[0].text.size(), fits.size() - 8);
        EXPECT_EQ(file.Entries()[1].valueName, "After");
        EXPECT_EQ(file.LoadDamage(), "1 record(s) longer than 65536 bytes, not read");
    }
    EXPECT_EQ(ReadBytes(path), damaged);

    WriteBytes(path, kMagic + Framed(fits) + Framed("3,S,After,3,"));
    {
        CRegFile file(path);
        // An entry the reader would drop is not written; the others are.
        file.SelectKey(4, "S");
        file.SetStringValue(std::string(CRegFile::kMaxRecordText, 'z').c_str(), "Long");
        file.SetIntValue(5, "Last");
    }
    CRegFile reread(path);
    ASSERT_EQ(reread.Entries().size(), 3u);
    EXPECT_EQ(reread.Entries()[0].text, fits.substr(8));
    EXPECT_EQ(reread.Entries()[1].valueName, "After");
    EXPECT_EQ(reread.Entries()[2].valueName, "Last");
    EXPECT_EQ(reread.LoadDamage(), "");
}

#ifdef _WIN32
TEST(SettingsLoadErrors, EachWindowsErrorGivesTheMessageOfItsCause)
{
    const struct {
        unsigned long error;
        FileCause cause;
        const char* message;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, FileCause::fileNotFound, "The file could not be located."},
        {ERROR_PATH_NOT_FOUND, FileCause::badPath, "All or part of the path is invalid."},
        {ERROR_INVALID_NAME, FileCause::badPath, "All or part of the path is invalid."},
        {ERROR_FILENAME_EXCED_RANGE, FileCause::badPath, "All or part of the path is invalid."},
        {ERROR_INVALID_DRIVE, FileCause::badPath, "All or part of the path is invalid."},
        {ERROR_BAD_NETPATH, FileCause::badPath, "All or part of the path is invalid."},
        {ERROR_TOO_MANY_OPEN_FILES, FileCause::tooManyOpenFiles, "The permitted number of open files was exceeded."},
        {ERROR_ACCESS_DENIED, FileCause::accessDenied, "The file could not be accessed."},
        {ERROR_WRITE_PROTECT, FileCause::accessDenied, "The file could not be accessed."},
        {ERROR_INVALID_HANDLE, FileCause::invalidFile, "There was an attempt to use an invalid file handle."},
        {ERROR_NEGATIVE_SEEK, FileCause::badSeek, "There was an error trying to set the file pointer."},
        {ERROR_SEEK, FileCause::badSeek, "There was an error trying to set the file pointer."},
        {ERROR_SEEK_ON_DEVICE, FileCause::badSeek, "There was an error trying to set the file pointer."},
        {ERROR_CRC, FileCause::hardIO, "There was a hardware error."},
        {ERROR_READ_FAULT, FileCause::hardIO, "There was a hardware error."},
        {ERROR_IO_DEVICE, FileCause::hardIO, "There was a hardware error."},
        {ERROR_NOT_READY, FileCause::hardIO, "There was a hardware error."},
        {ERROR_DEVICE_NOT_CONNECTED, FileCause::hardIO, "There was a hardware error."},
        {ERROR_SHARING_VIOLATION, FileCause::sharingViolation, "Sharing Violation."},
        {ERROR_LOCK_VIOLATION, FileCause::lockViolation, "File Open Error."},
        {ERROR_DISK_FULL, FileCause::diskFull, "File Open Error."},
        {ERROR_HANDLE_DISK_FULL, FileCause::diskFull, "File Open Error."},
        {ERROR_HANDLE_EOF, FileCause::endOfFile, "File Open Error."},
        {ERROR_SUCCESS, FileCause::none, "File Open Error."},
        {ERROR_NOT_ENOUGH_MEMORY, FileCause::generic, "An unspecified error occurred."},
        {ERROR_INVALID_PARAMETER, FileCause::generic, "An unspecified error occurred."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileCauseFromWin32Error(c.error), c.cause) << c.error;
        EXPECT_STREQ(LoadErrorMessageForWin32Error(c.error), c.message) << c.error;
    }
    for (const FileCause other : {FileCause::removeCurrentDir, FileCause::directoryFull})
        EXPECT_STREQ(FileCauseMessage(other), "File Open Error.");
}
#else
TEST(SettingsLoadErrors, EachErrnoGivesTheMessageOfItsCause)
{
    const struct {
        int error;
        FileCause cause;
        const char* message;
    } cases[] = {
        {ENOENT, FileCause::badPath, "All or part of the path is invalid."},
        {ENOTDIR, FileCause::badPath, "All or part of the path is invalid."},
        {ENAMETOOLONG, FileCause::badPath, "All or part of the path is invalid."},
        {ELOOP, FileCause::badPath, "All or part of the path is invalid."},
        {EACCES, FileCause::accessDenied, "The file could not be accessed."},
        {EPERM, FileCause::accessDenied, "The file could not be accessed."},
        {EROFS, FileCause::accessDenied, "The file could not be accessed."},
        {EISDIR, FileCause::accessDenied, "The file could not be accessed."},
        {EMFILE, FileCause::tooManyOpenFiles, "The permitted number of open files was exceeded."},
        {ENFILE, FileCause::tooManyOpenFiles, "The permitted number of open files was exceeded."},
        {EBADF, FileCause::invalidFile, "There was an attempt to use an invalid file handle."},
        {ESPIPE, FileCause::badSeek, "There was an error trying to set the file pointer."},
        {EIO, FileCause::hardIO, "There was a hardware error."},
        {ENXIO, FileCause::hardIO, "There was a hardware error."},
        {EWOULDBLOCK, FileCause::sharingViolation, "Sharing Violation."},
        {ETXTBSY, FileCause::sharingViolation, "Sharing Violation."},
        {EBUSY, FileCause::sharingViolation, "Sharing Violation."},
        {ENOLCK, FileCause::lockViolation, "File Open Error."},
        {ENOSPC, FileCause::diskFull, "File Open Error."},
        {EDQUOT, FileCause::diskFull, "File Open Error."},
        {EFBIG, FileCause::diskFull, "File Open Error."},
        {0, FileCause::none, "File Open Error."},
        {ENOMEM, FileCause::generic, "An unspecified error occurred."},
        {EINVAL, FileCause::generic, "An unspecified error occurred."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileCauseFromErrno(c.error), c.cause) << c.error;
        EXPECT_STREQ(LoadErrorMessageForErrno(c.error), c.message) << c.error;
    }
    EXPECT_STREQ(FileCauseMessage(FileCause::fileNotFound), "The file could not be located.");
    for (const FileCause other : {FileCause::removeCurrentDir, FileCause::directoryFull, FileCause::endOfFile})
        EXPECT_STREQ(FileCauseMessage(other), "File Open Error.");
}
#endif
