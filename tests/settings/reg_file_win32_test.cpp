// The settings file as Windows sees it: share mode 0 against every other opener, a
// program that holds the file for a moment at start, files that may not be written, what
// a save keeps (attributes, access list, hard links, alternate data streams), leftovers of
// killed saves, saves killed half-way, the moment in which a save gives the old file up to
// move the new one into its place, and the program in a folder of any name.

#include "platform/windows_api.h"
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/import_hook_win32.h"
#include "settings/reg_file.h"
#include "settings_test_util.h"
#include "tests/support/wine.h"

// NOLINTBEGIN(bugprone-reserved-identifier): the import slots' names
extern "C" void* __imp_MoveFileExW;
extern "C" void* __imp_SetEndOfFile;
extern "C" void* __imp_FlushFileBuffers;
// NOLINTEND(bugprone-reserved-identifier)

using namespace settings_test;

namespace {

const std::string kNewFile = kOldFile + Framed("2147483651,Miscl,ProtocolType,3,");

// What the program does from start to exit: load, change a setting, save.
std::string LoadChangeAndSave(const std::string& path)
{
    CRegFile file(path);
    file.SelectKey(0x80000003u, "Miscl");
    file.SetIntValue(3, "ProtocolType");
    return file.LoadErrorMessage();
}

BY_HANDLE_FILE_INFORMATION InfoOf(const std::string& path)
{
    BY_HANDLE_FILE_INFORMATION info{};
    const HANDLE file =
        ::CreateFileW(LongPath(path).c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
    if (file == INVALID_HANDLE_VALUE)
        return info;
    EXPECT_TRUE(::GetFileInformationByHandle(file, &info));
    ::CloseHandle(file);
    return info;
}

unsigned long long IndexOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// The attributes a save is to keep; the archive bit is set by every write.
DWORD KeptAttributes(const std::string& path)
{
    return ::GetFileAttributesW(LongPath(path).c_str())
           & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
              | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
}

constexpr SECURITY_INFORMATION kAccess =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// Owner, group and access list in the security descriptor language, without the
// "auto-inherited" mark (AI), which Windows may drop from a list set explicitly.
std::string AccessOf(const std::string& path)
{
    DWORD needed = 0;
    ::GetFileSecurityW(LongPath(path).c_str(), kAccess, nullptr, 0, &needed);
    std::vector<BYTE> descriptor(needed);
    LPSTR text = nullptr;
    if (needed == 0 || !::GetFileSecurityW(LongPath(path).c_str(), kAccess, descriptor.data(), needed, &needed)
        || !::ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1, kAccess, &text,
                                                                   nullptr))
        return "error " + std::to_string(::GetLastError());
    std::string result = text;
    ::LocalFree(text);
    for (const char* flags : {"D:PAI", "D:AI"})
        if (const auto at = result.find(flags); at != std::string::npos)
            result.erase(at + std::strlen(flags) - 2, 2);
    return result;
}

bool SetAccessList(const std::string& path, const std::string& sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    const bool set = ::SetFileSecurityW(LongPath(path).c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
    ::LocalFree(descriptor);
    return set;
}

std::string CurrentUserSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    std::vector<BYTE> buffer(256);
    DWORD needed = 0;
    std::string result;
    LPSTR text = nullptr;
    if (::GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)
        && ::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        result = text;
        ::LocalFree(text);
    }
    ::CloseHandle(token);
    return result;
}

// Whether this process may open `path` for writing; Wine run as root may where Windows
// would refuse.
bool CanOpenForWriting(const std::string& path)
{
    const HANDLE file =
        ::CreateFileW(LongPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(file);
    return true;
}

// The file may not be written: the load says so, the run works in memory, the exit
// writes nothing.
void ExpectNotAccessedAndLeftAsItWas(const TempDir& dir, const std::string& path)
{
    const std::string access = AccessOf(path);
    const DWORD attributes = KeptAttributes(path);
    {
        CRegFile file(path);
        EXPECT_EQ(file.LoadErrorMessage(), "The file could not be accessed.");
        EXPECT_TRUE(file.Entries().empty());
        EXPECT_EQ(file.Path(), "");
        file.SelectKey(1, "S");
        file.SetIntValue(7, "N");
        int value = 0;
        EXPECT_EQ(file.QueryIntValue(value, "N"), 0);
        EXPECT_EQ(value, 7);
    }
    EXPECT_EQ(ReadBytes(path), kOldFile);
    EXPECT_EQ(KeptAttributes(path), attributes);
    EXPECT_EQ(AccessOf(path), access);
    EXPECT_EQ(Listing(dir.Path()), "app.TOL\n");
}

}  // namespace

TEST(SettingsWin32, EveryOtherOpenerKeepsALoadingInstanceOut)
{
    const struct {
        const char* who;
        DWORD access;
        DWORD share;
    } holders[] = {
        {"another instance (share mode 0)", GENERIC_READ | GENERIC_WRITE, 0},
        {"a viewer sharing reads", GENERIC_READ, FILE_SHARE_READ},
        {"an editor sharing everything", GENERIC_READ | GENERIC_WRITE,
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
    };
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.who);
        TempDir dir;
        const std::string path = dir / "app.TOL";
        WriteBytes(path, kOldFile);
        const HANDLE held =
            ::CreateFileW(LongPath(path).c_str(), holder.access, holder.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_EQ(LoadChangeAndSave(path), "Sharing Violation.");
        ::CloseHandle(held);
        EXPECT_EQ(ReadBytes(path), kOldFile);
        EXPECT_EQ(Listing(dir.Path()), "app.TOL\n");
    }
}

TEST(SettingsWin32, ReadOnlyFileIsNotAccessedAndStaysAsItWas)
{
    TempDir dir;
    const std::string path = dir / "app.TOL";
    WriteBytes(path, kOldFile);
    ASSERT_TRUE(::SetFileAttributesW(LongPath(path).c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    if (CanOpenForWriting(path))
        SKIP_UNDER_WINE("run as root here, it opens a read-only file for writing");
    ExpectNotAccessedAndLeftAsItWas(dir, path);
}

TEST(SettingsWin32, FileWhoseAccessListAllowsOnlyReadingIsNotAccessed)
{
    TempDir dir;
    const std::string path = dir / "app.TOL";
    WriteBytes(path, kOldFile);
    ASSERT_TRUE(SetAccessList(path, "D:P(A;;FR;;;WD)"));
    if (CanOpenForWriting(path)) {
        SetAccessList(path, "D:P(A;;FA;;;WD)");
        SKIP_UNDER_WINE("it checks no access lists of files (and runs as root here)");
    }
    ExpectNotAccessedAndLeftAsItWas(dir, path);
    SetAccessList(path, "D:P(A;;FA;;;WD)");
}

TEST(SettingsWin32, SaveReplacesWholeOnlyWhereTheNewFileCanBeLikeTheOld)
{
    const struct {
        const char* name;
        DWORD attributes;
        bool secondLink;
        bool replaced;  // a new file took the name; otherwise the old one was rewritten
    } cases[] = {
        {"plain file", FILE_ATTRIBUTE_NORMAL, false, true},
        {"hidden, system, not indexed",
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, false, true},
        {"a second hard link", FILE_ATTRIBUTE_HIDDEN, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir / "app";
        ASSERT_TRUE(MakeDir(folder));
        const std::string path = folder + "\\app.TOL";
        const std::string twin = dir / "twin.TOL";
        WriteBytes(path, kOldFile);
        ASSERT_TRUE(::SetFileAttributesW(LongPath(path).c_str(), c.attributes));
        if (c.secondLink) {
            ASSERT_TRUE(MakeHardLink(path, twin));
        }
        const BY_HANDLE_FILE_INFORMATION before = InfoOf(path);
        const DWORD attributes = KeptAttributes(path);

        EXPECT_EQ(LoadChangeAndSave(path), "");

        EXPECT_EQ(ReadBytes(path), kNewFile);
        const BY_HANDLE_FILE_INFORMATION after = InfoOf(path);
        EXPECT_EQ(IndexOf(after) != IndexOf(before), c.replaced);
        EXPECT_EQ(after.nNumberOfLinks, before.nNumberOfLinks);
        EXPECT_EQ(KeptAttributes(path), attributes);
        EXPECT_NE(after.dwFileAttributes & FILE_ATTRIBUTE_ARCHIVE, 0u) << "changed since the last backup";
        if (c.secondLink) {
            EXPECT_EQ(ReadBytes(twin), kNewFile);
        }
        EXPECT_EQ(Listing(folder), "app.TOL\n") << "no temporary file left behind";
    }
}

TEST(SettingsWin32, AccessListIsKeptAcrossSaves)
{
    SKIP_UNDER_WINE("it keeps no access lists of files, only Unix permissions made from them");
    const std::string user = CurrentUserSid();
    ASSERT_FALSE(user.empty());
    TempDir dir;
    const std::string path = dir / "app.TOL";
    WriteBytes(path, kOldFile);
    // Protected: nothing inherited from the folder; the operators' group may read.
    ASSERT_TRUE(SetAccessList(path, "D:P(A;;FA;;;" + user + ")(A;;FA;;;SY)(A;;FR;;;BU)"));
    const std::string access = AccessOf(path);
    const auto index = IndexOf(InfoOf(path));

    EXPECT_EQ(LoadChangeAndSave(path), "");

    EXPECT_EQ(ReadBytes(path), kNewFile);
    EXPECT_NE(IndexOf(InfoOf(path)), index) << "replaced whole";
    EXPECT_EQ(AccessOf(path), access);
    EXPECT_EQ(Listing(dir.Path()), "app.TOL\n");
}

TEST(SettingsWin32, AlternateDataStreamIsKeptByRewritingInPlace)
{
    SKIP_UNDER_WINE("it has no alternate data streams");
    TempDir dir;
    const std::string path = dir / "app.TOL";
    WriteBytes(path, kOldFile);
    WriteBytes(path + ":Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n");
    if (ReadBytes(path + ":Zone.Identifier").empty())
        GTEST_SKIP() << "this file system has no alternate data streams";
    const auto index = IndexOf(InfoOf(path));

    EXPECT_EQ(LoadChangeAndSave(path), "");

    EXPECT_EQ(ReadBytes(path), kNewFile);
    EXPECT_EQ(IndexOf(InfoOf(path)), index) << "rewritten in place";
    EXPECT_EQ(ReadBytes(path + ":Zone.Identifier"), "[ZoneTransfer]\r\nZoneId=3\r\n");
}

TEST(SettingsWin32, FolderThatTakesNoNewFileGetsTheFileRewrittenInPlace)
{
    TempDir dir;
    const std::string folder = dir / "app";
    ASSERT_TRUE(MakeDir(folder));
    const std::string path = folder + "\\app.TOL";
    WriteBytes(path, kOldFile);
    const auto index = IndexOf(InfoOf(path));
    // Everyone may list the folder and use the files in it, nobody may add one; the
    // file keeps the entries it inherited before.
    ASSERT_TRUE(SetAccessList(folder, "D:P(A;;0x1200a9;;;WD)"));
    const std::string probe = folder + "\\probe";
    const HANDLE created = ::CreateFileW(LongPath(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (created != INVALID_HANDLE_VALUE) {
        ::CloseHandle(created);
        ::DeleteFileW(LongPath(probe).c_str());
        SetAccessList(folder, "D:P(A;OICI;FA;;;WD)");
        SKIP_UNDER_WINE("run as root here, it creates files in any folder");
        FAIL() << "the folder still takes new files";
    }

    EXPECT_EQ(LoadChangeAndSave(path), "");

    EXPECT_EQ(ReadBytes(path), kNewFile);
    EXPECT_EQ(IndexOf(InfoOf(path)), index) << "rewritten in place";
    EXPECT_EQ(Listing(folder), "app.TOL\n");
    SetAccessList(folder, "D:P(A;OICI;FA;;;WD)");
}

TEST(SettingsWin32, LeftoversOfKilledSavesGoWhenTheFileIsHeldAndOnlyThose)
{
    TempDir dir;
    const std::string& folder = dir.Path();
    const std::string path = dir / "app.TOL";
    WriteBytes(path, kOldFile);
    const struct {
        std::string name;
        std::string bytes;
        bool removed;
    } files[] = {
        {"app.TOL.Ab3dE9", "", true},  // killed before writing
        {"app.TOL.Xy7Qw2", kOldFile, true},  // killed before the move
        {"APP.tol.Zz9Zz9", kMagic, true},  // names differ only in case
        {"app.TOL.bak.k2J9sL", "any bytes of a damaged file", true},
        {"app.TOL.Notes1", "someone's notes", false},  // not a settings file
        {"app.TOL.Live01", kOldFile, false},  // a live save holds it
        {"app.TOL.backup1", kOldFile, false},
        {"app.TOL.Ab3-E9", kOldFile, false},
        {"app.TOL.tmp", kOldFile, false},
        {"app.TOL.bak", kOldFile, false},
        {"other.TOL.Ab3dE9", kOldFile, false},
        {"app.TOL.Two001", kOldFile, false},  // has a second name
    };
    for (const auto& f : files)
        WriteBytes(dir / f.name, f.bytes);
    ASSERT_TRUE(MakeHardLink(dir / "app.TOL.Two001", dir / "two"));
    ASSERT_TRUE(MakeHardLink(path, dir / "app.TOL.Lnk123"));  // a second name of the file itself
    ASSERT_TRUE(MakeDir(dir / "app.TOL.Dir123"));
    // A live save's own file: open, and shared with nobody but a mover.
    const HANDLE live = ::CreateFileW(LongPath(dir / "app.TOL.Live01").c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    const std::string everything = Listing(folder);

    {
        // Without the file nothing may go: its holder may be the one saving.
        HeldElsewhere holder(path);
        ASSERT_TRUE(holder.Held());
        EXPECT_EQ(LoadChangeAndSave(path), "Sharing Violation.");
        EXPECT_EQ(Listing(folder), everything);
    }

    std::string afterLoad;
    {
        CRegFile file(path);
        EXPECT_EQ(file.LoadErrorMessage(), "");
        afterLoad = Listing(folder);
    }
    std::vector<std::string> kept{"app.TOL", "app.TOL.Dir123", "app.TOL.Lnk123", "two"};
    for (const auto& f : files)
        if (!f.removed)
            kept.push_back(f.name);
    std::sort(kept.begin(), kept.end());
    std::string expected;
    for (const auto& name : kept)
        expected += name + "\n";
    EXPECT_EQ(afterLoad, expected) << "removed while the load held the file";
    EXPECT_EQ(Listing(folder), expected);
    ::CloseHandle(live);
    EXPECT_EQ(ReadBytes(dir / "app.TOL.Live01"), kOldFile) << "a live save's file is never touched";
}

// ---- the moment of the move

namespace {

// Stands in for MoveFileExW while a save moves its new file into the settings file's
// place: what another process does in that very moment. The opener acts inside the
// save's own calls, so each case lands in the same place of the save on every run,
// however loaded the machine is.
struct MoveMoment {
    enum class Opener {
        None,
        // Opens and reads the file at the first move, and has closed it again by the
        // time the refused move returns: it leaves before the save can look.
        LeavesAtOnce,
        // Holds it for kBriefHold from the first move; the first move after that finds
        // it closed.
        Briefly,
        // Holds it until the save has ended.
        Throughout,
    } opener = Opener::None;
    bool refuseForGood = false;  // as for a user with no right to replace the file
    std::string path;

    std::string seenByOpener;
    int moves = 0;  // into the file
    HANDLE openerHandle = INVALID_HANDLE_VALUE;
    std::chrono::steady_clock::time_point openedAt;
};

// Long enough for the save to find the file held again and again.
constexpr auto kBriefHold = std::chrono::milliseconds(150);

MoveMoment* g_moment = nullptr;
ImportHook* g_moveHook = nullptr;

void CloseOpener(MoveMoment& m)
{
    if (m.openerHandle != INVALID_HANDLE_VALUE)
        ::CloseHandle(m.openerHandle);
    m.openerHandle = INVALID_HANDLE_VALUE;
}

BOOL WINAPI MoveInTheMoment(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    MoveMoment& m = *g_moment;
    const auto move = g_moveHook->Original<decltype(&::MoveFileExW)>();
    if (std::wstring(to) != LongPath(m.path))
        return move(from, to, flags);
    if (m.moves++ == 0 && m.opener != MoveMoment::Opener::None) {
        // Another instance starts and loads the file in the moment it is not held.
        m.openerHandle = ::CreateFileW(to, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        m.openedAt = std::chrono::steady_clock::now();
        char buffer[4096];
        DWORD got = 0;
        if (m.openerHandle != INVALID_HANDLE_VALUE && ::ReadFile(m.openerHandle, buffer, sizeof buffer, &got, nullptr))
            m.seenByOpener.assign(buffer, got);
    }
    if (m.opener == MoveMoment::Opener::Briefly && std::chrono::steady_clock::now() - m.openedAt >= kBriefHold)
        CloseOpener(m);
    BOOL moved = FALSE;
    if (m.refuseForGood) {
        ::SetLastError(ERROR_ACCESS_DENIED);
    } else {
        moved = move(from, to, flags);
    }
    if (m.opener == MoveMoment::Opener::LeavesAtOnce) {
        const DWORD error = ::GetLastError();
        CloseOpener(m);
        ::SetLastError(error);
    }
    return moved;
}

}  // namespace

TEST(SettingsWin32, OpenerInTheMomentOfTheMoveReadsTheWholeOldFile)
{
    const struct {
        const char* name;
        MoveMoment::Opener opener;
        bool refuseForGood;
        std::string left;  // on the disk after the save
        bool replaced;
    } cases[] = {
        {"an instance loads briefly: the move waits for it", MoveMoment::Opener::Briefly, false, kNewFile, true},
        {"an instance leaves as the move is refused: the file is free, the move is tried again",
         MoveMoment::Opener::LeavesAtOnce, false, kNewFile, true},
        {"an instance holds the file on: nothing is written", MoveMoment::Opener::Throughout, false, kOldFile, false},
        {"the move is refused for good: rewritten in place", MoveMoment::Opener::None, true, kNewFile, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "app.TOL";
        WriteBytes(path, kOldFile);
        const auto index = IndexOf(InfoOf(path));
        MoveMoment moment;
        moment.opener = c.opener;
        moment.refuseForGood = c.refuseForGood;
        moment.path = path;
        g_moment = &moment;
        {
            ImportHook hook(&__imp_MoveFileExW, AsSlotValue(&MoveInTheMoment));
            g_moveHook = &hook;
            // The opener holding on is closed only after the save: that the save returns
            // at all shows its wait is bounded, and this that the bound is seconds.
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(LoadChangeAndSave(path), "");
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_LT(took, std::chrono::seconds(30)) << "the wait for an opener is bounded";
            g_moveHook = nullptr;
        }
        const bool heldToTheEnd = moment.openerHandle != INVALID_HANDLE_VALUE;
        CloseOpener(moment);
        g_moment = nullptr;

        if (c.opener != MoveMoment::Opener::None) {
            EXPECT_EQ(moment.seenByOpener, kOldFile) << "the opener read the whole old file";
            EXPECT_EQ(heldToTheEnd, c.opener == MoveMoment::Opener::Throughout);
        }
        EXPECT_EQ(ReadBytes(path), c.left);
        EXPECT_EQ(IndexOf(InfoOf(path)) != index, c.replaced);
        EXPECT_EQ(Listing(dir.Path()), "app.TOL\n") << "no temporary file left behind";
    }
}

// ---- other processes: this same program, or a copy of it, started in a role of its own

namespace {

constexpr UINT kStoppedCode = 99;

[[noreturn]] void StopHere()
{
    ::TerminateProcess(::GetCurrentProcess(), kStoppedCode);
    for (;;)
        ::Sleep(INFINITE);
}
BOOL WINAPI StopInMove(LPCWSTR, LPCWSTR, DWORD)
{
    StopHere();
}
BOOL WINAPI StopInCut(HANDLE)
{
    StopHere();
}
BOOL WINAPI StopInFlush(HANDLE)
{
    StopHere();
}

std::string Environment(const char* name)
{
    std::wstring value(32768, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(Wide(name).c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 || length >= value.size())
        return {};
    value.resize(length);
    return Utf8(value);
}

std::string ThisProgram()
{
    std::wstring program(32768, L'\0');
    program.resize(::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
    return Utf8(program);
}

void WriteWhole(const std::string& path, const std::string& bytes)
{
    const HANDLE file = ::CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
}

// Stops at the first call of the named function the way a kill would (no destructor
// runs; the system closes its handles), in the program's load and exit.
void LoadAndSaveStoppedAt(const std::string& call)
{
    std::unique_ptr<ImportHook> hook;
    if (call == "MoveFileExW")
        hook = std::make_unique<ImportHook>(&__imp_MoveFileExW, AsSlotValue(&StopInMove));
    if (call == "SetEndOfFile")
        hook = std::make_unique<ImportHook>(&__imp_SetEndOfFile, AsSlotValue(&StopInCut));
    if (call == "FlushFileBuffers")
        hook = std::make_unique<ImportHook>(&__imp_FlushFileBuffers, AsSlotValue(&StopInFlush));
    if (!hook)
        return;
    CRegFile file(Environment("VAVI_SETTINGS_PATH"));
    file.SelectKey(0x80000003u, "Miscl");
    file.SetStringValue("x", "Big");
    file.SetIntValue(7, "ProtocolType");
}

// Another program that opens the file for a moment, as a virus scanner or an indexer
// does right after it changed: share mode 0, told to the test through an event.
void HoldFile()
{
    const std::wstring path = LongPath(Environment("VAVI_SETTINGS_PATH"));
    HANDLE held = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 1000 && held == INVALID_HANDLE_VALUE; ++attempt) {
        held = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (held == INVALID_HANDLE_VALUE)
            ::Sleep(10);
    }
    if (held == INVALID_HANDLE_VALUE)
        return;
    const HANDLE told = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(Environment("VAVI_SETTINGS_HELD_EVENT")).c_str());
    ::SetEvent(told);
    ::Sleep(static_cast<DWORD>(std::stoul(Environment("VAVI_SETTINGS_HOLD_MS"))));
    ::CloseHandle(held);
    ::CloseHandle(told);
}

// The program's start and exit, with the settings file beside the executable: what it
// found goes to a report file, line by line.
void LoadAndSaveBesideTheProgram()
{
    std::string report = std::to_string(::GetACP()) + "\n";
    {
        CRegFile file;
        report += file.LoadErrorMessage() + "\n" + file.Path() + "\n" + std::to_string(file.Entries().size()) + "\n";
        if (Environment("VAVI_SETTINGS_CHANGE") == "1") {
            file.SelectKey(0x80000003u, "Miscl");
            file.SetIntValue(3, "ProtocolType");
        }
    }
    WriteWhole(Environment("VAVI_SETTINGS_REPORT"), report);
}

// Runs before GoogleTest in a child, which does its part and ends.
const bool g_childRan = [] {
    const std::string role = Environment("VAVI_SETTINGS_ROLE");
    if (role.empty())
        return false;
    if (role == "hold")
        HoldFile();
    else if (role == "beside")
        LoadAndSaveBesideTheProgram();
    else
        LoadAndSaveStoppedAt(role);
    ::ExitProcess(0);
}();

// A program started with these variables added to the environment it inherits.
class Child {
public:
    Child(const std::string& program, const std::vector<std::pair<std::string, std::string>>& variables)
    {
        for (const auto& variable : variables)
            ::SetEnvironmentVariableW(Wide(variable.first).c_str(), Wide(variable.second).c_str());
        const std::wstring path = Wide(program);
        std::wstring commandLine = L"\"" + path + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        m_started = ::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                     &startup, &m_process)
                    != 0;
        m_error = ::GetLastError();
        for (const auto& variable : variables)
            ::SetEnvironmentVariableW(Wide(variable.first).c_str(), nullptr);
    }
    ~Child()
    {
        if (!m_started)
            return;
        if (::WaitForSingleObject(m_process.hProcess, 0) != WAIT_OBJECT_0)
            ::TerminateProcess(m_process.hProcess, 1);
        ::CloseHandle(m_process.hThread);
        ::CloseHandle(m_process.hProcess);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// Its exit code; the error of CreateProcessW when it could not start, STILL_ACTIVE
    /// when it did not end in time.
    DWORD Wait(DWORD timeoutMs = 60000)
    {
        if (!m_started)
            return m_error;
        DWORD code = STILL_ACTIVE;
        if (::WaitForSingleObject(m_process.hProcess, timeoutMs) == WAIT_OBJECT_0)
            ::GetExitCodeProcess(m_process.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION m_process{};
    bool m_started = false;
    DWORD m_error = 0;
};

DWORD RunChildStoppedAt(const std::string& call, const std::string& path)
{
    return Child(ThisProgram(), {{"VAVI_SETTINGS_ROLE", call}, {"VAVI_SETTINGS_PATH", path}}).Wait();
}

}  // namespace

TEST(SettingsWin32, SaveKilledHalfWayLeavesAWholeFile)
{
    ASSERT_FALSE(g_childRan);
    const ShorteningSave save;
    const std::string& oldFile = save.oldFile;
    const std::string& newFile = save.newFile;
    const struct {
        const char* name;
        bool secondLink;  // rewritten in place; otherwise replaced whole
        const char* call;
        std::string leftOnDisk;
    } cases[] = {
        {"replaced whole, killed before the move", false, "MoveFileExW", oldFile},
        {"in place, killed before the rest is cut off", true, "SetEndOfFile",
         newFile + std::string(oldFile.size() - newFile.size(), '\0')},
        {"in place, killed before the flush", true, "FlushFileBuffers", newFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "app.TOL";
        WriteBytes(path, oldFile);
        if (c.secondLink) {
            ASSERT_TRUE(MakeHardLink(path, dir / "twin"));
        }

        EXPECT_EQ(RunChildStoppedAt(c.call, path), kStoppedCode);

        const std::string onDisk = ReadBytes(path);
        EXPECT_TRUE(onDisk == c.leftOnDisk) << onDisk.size() << " bytes on the disk, expected " << c.leftOnDisk.size();
        // The next run finds every record of one of the two files, and nothing beside it.
        std::string seen;
        {
            CRegFile file(path);
            seen = file.LoadErrorMessage() + "|";
            for (const RegEntry& entry : file.Entries())
                seen += CRegFile::FormatRecord(entry).substr(0, 40) + ";";
        }
        const bool oldKept = c.leftOnDisk == oldFile;
        EXPECT_EQ(seen, "|" + save.Records(oldKept));
        EXPECT_EQ(Listing(dir.Path()), c.secondLink ? "app.TOL\ntwin\n" : "app.TOL\n");
    }
}

// ---- a file held by another program at start

TEST(SettingsWin32, StartWaitsForAProgramThatHoldsTheFileBriefly)
{
    ASSERT_FALSE(g_childRan);
    using Clock = std::chrono::steady_clock;
    const struct {
        const char* who;
        DWORD holdMs;
        bool loads;
    } cases[] = {
        {"held for 1 s: the start waits and loads", 1000, true},
        {"held for 5 s: the start gives up after 2 s", 5000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        TempDir dir;
        const std::string path = dir / "app.TOL";
        WriteBytes(path, kOldFile);
        const std::wstring eventName =
            L"vavi-settings-held-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(c.holdMs);
        const HANDLE held = ::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
        ASSERT_NE(held, nullptr);
        Child holder(ThisProgram(), {{"VAVI_SETTINGS_ROLE", "hold"},
                                     {"VAVI_SETTINGS_PATH", path},
                                     {"VAVI_SETTINGS_HOLD_MS", std::to_string(c.holdMs)},
                                     {"VAVI_SETTINGS_HELD_EVENT", Utf8(eventName)}});
        ASSERT_EQ(::WaitForSingleObject(held, 30000), WAIT_OBJECT_0) << "the other program never held the file";
        ::CloseHandle(held);

        const Clock::time_point start = Clock::now();
        std::string seen;
        long long tookMs = 0;
        {
            CRegFile file(path);
            tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            seen = file.LoadErrorMessage() + "|" + std::to_string(file.Entries().size());
            file.SelectKey(0x80000003u, "Miscl");
            file.SetIntValue(3, "ProtocolType");
        }
        EXPECT_EQ(holder.Wait(), 0u);
        if (c.loads) {
            EXPECT_EQ(seen, "|2");
            // Measured from the moment the holder told it held the file: the start waited.
            EXPECT_GE(tookMs, 500);
            EXPECT_EQ(ReadBytes(path), kNewFile) << "the run's settings were saved at its exit";
        } else {
            EXPECT_EQ(seen, "Sharing Violation.|0");
            EXPECT_GE(tookMs, 1900) << "the start waited its 2 s";
            EXPECT_LT(tookMs, 4500) << "and not for the holder";
            EXPECT_EQ(ReadBytes(path), kOldFile) << "a run that could not load writes nothing";
        }
        EXPECT_EQ(Listing(dir.Path()), "app.TOL\n");
    }
}

// ---- a program folder of any name

// The program unzipped in a folder whose name the ANSI code page cannot hold, as a
// Cyrillic or Chinese user name on an English system: it finds its settings file, loads
// it and saves it, byte for byte.
TEST(SettingsWin32, ProgramInAFolderOfAnyNameLoadsAndSavesItsSettings)
{
    ASSERT_FALSE(g_childRan);
    if (::GetACP() == CP_UTF8)
        GTEST_SKIP() << "the ANSI code page is UTF-8 here, which holds every name";
    std::printf("ANSI code page %u\n", ::GetACP());
    const char* const names[] = {
        "\xD0\x93\xD0\xBE\xD0\xBD\xD0\xBA\xD0\xB8",  // "Гонки"
        "\xE8\xB5\x9B\xE8\xBD\xA6\xE8\xAE\xA1\xE6\x97\xB6",  // "赛车计时"
        "Race \xF0\x9F\x8F\x81",  // "Race 🏁"
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string folder = dir / name;
        ASSERT_TRUE(MakeDir(folder));
        const std::string program = folder + "\\VavizodudOd.exe";
        ASSERT_TRUE(::CopyFileW(LongPath(ThisProgram()).c_str(), LongPath(program).c_str(), TRUE)) << ::GetLastError();
        const std::string settings = folder + "\\VavizodudOd.TOL";
        const std::string report = dir / "report.txt";
        WriteBytes(settings, kOldFile);

        // Loaded and saved unchanged: the same bytes.
        ASSERT_EQ(Child(program, {{"VAVI_SETTINGS_ROLE", "beside"}, {"VAVI_SETTINGS_REPORT", report}}).Wait(), 0u);
        EXPECT_EQ(ReadBytes(report), std::to_string(::GetACP()) + "\n\n" + settings + "\n2\n");
        EXPECT_EQ(ReadBytes(settings), kOldFile);

        // A setting changed in the run reaches the file.
        ASSERT_EQ(
            Child(program,
                  {{"VAVI_SETTINGS_ROLE", "beside"}, {"VAVI_SETTINGS_REPORT", report}, {"VAVI_SETTINGS_CHANGE", "1"}})
                .Wait(),
            0u);
        EXPECT_EQ(ReadBytes(report), std::to_string(::GetACP()) + "\n\n" + settings + "\n2\n");
        EXPECT_EQ(ReadBytes(settings), kNewFile);
        {
            CRegFile file(settings);
            EXPECT_EQ(file.LoadErrorMessage(), "");
            EXPECT_EQ(file.Path(), settings);
            EXPECT_EQ(file.Entries().size(), 3u);
        }
        EXPECT_EQ(ReadBytes(settings), kNewFile);
        EXPECT_EQ(Listing(folder), "VavizodudOd.TOL\nVavizodudOd.exe\n");
    }
}
