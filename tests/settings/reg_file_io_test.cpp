// The settings file on a real file system: creation, files that cannot be opened, the
// hold against a second instance, failures while saving and a read error part-way.

#ifdef _WIN32
#include "platform/windows_api.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "read_fault.h"
#include "settings/reg_file.h"
#include "settings_test_util.h"
#include "tests/support/wine.h"

using namespace settings_test;

namespace {

void SetSome(CRegFile& file)
{
    file.SelectKey(0x80000003u, "Miscl");
    file.SetIntValue(42, "IPPort");
    file.SetStringValue(std::string(4000, 'a').c_str(), "Big");
}

}  // namespace

TEST(SettingsFile, MissingFileIsCreatedSilentlyAndHoldsTheEntriesAfterExit)
{
    TempDir dir;
    const std::string path = dir / "app.TOL";
    {
        CRegFile file(path);
        EXPECT_EQ(file.LoadErrorMessage(), "");
        EXPECT_TRUE(file.Entries().empty());
        EXPECT_EQ(ReadBytes(path), "") << "created empty by the load";
        file.SelectKey(0x80000003u, "Miscl");
        file.SetIntValue(3, "ProtocolType");
    }
    EXPECT_EQ(ReadBytes(path), kMagic + Framed("2147483651,Miscl,ProtocolType,3,"));
    EXPECT_EQ(Listing(dir.Path()), "app.TOL\n") << "no temporary file left behind";
}

// A file that is no settings file, or one cut short, may be all that is left of the
// settings (a disk that failed, a copy that stopped): it is said as such in one phrase,
// what can be read of it serves the run, and nothing is saved over it at exit. An empty
// file is a file without settings, as the package makes it: nothing is said, and the
// settings go into it at exit.
TEST(SettingsFile, ADamagedFileIsSaidAndNeverSavedOver)
{
    const std::string good = kOldFile + Framed("2147483651,Miscl,ComPortTolTx,7,");
    std::string random(4096, '\0');
    unsigned state = 12345;
    for (char& c : random)
        c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    const struct {
        const char* name;
        std::string bytes;
        const char* damage;  // empty: not damaged
        std::size_t entries;
    } cases[] = {
        {"random bytes", random, "not a settings file: it does not begin with \"DOZUZI\"", 0},
        {"10 MB of zeros", std::string(10 * 1024 * 1024, '\0'),
         "not a settings file: it does not begin with \"DOZUZI\"", 0},
        {"another file's mark", "DOZUZX" + Framed("1,S,N,1,"), "not a settings file: it does not begin with \"DOZUZI\"",
         0},
        {"cut within the mark", "DOZ", "cut short: it ends within its first 6 bytes, \"DOZUZI\"", 0},
        {"cut inside a record", good.substr(0, good.size() - 5), "cut short: it ends inside a record", 2},
        {"a number beyond 32 bits", kOldFile + Framed("2147483651,Miscl,ComPortTolTx,4294967297,"),
         "ComPortTolTx \"4294967297\", a number beyond 32 bits: not read", 2},
        {"cut short and a number beyond 32 bits",
         kOldFile + Framed("2147483651,Miscl,ComPortTolTx,99999999999999999999,") + "\xA5\x12",
         "cut short: it ends inside a record (and 1 more)", 2},
        {"empty", "", "", 0},
        {"the mark alone", kMagic, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "app.TOL";
        WriteBytes(path, c.bytes);
        {
            CRegFile file(path);
            EXPECT_EQ(file.LoadErrorMessage(), "");
            EXPECT_EQ(file.LoadDamage(), c.damage);
            EXPECT_EQ(file.Entries().size(), c.entries);
            file.SelectKey(0x80000003u, "Miscl");
            file.SetIntValue(2, "ProtocolType");
            // Neither at exit nor when the session ends.
            file.Save();
        }
        if (*c.damage != '\0')
            EXPECT_EQ(ReadBytes(path), c.bytes);
        else
            EXPECT_EQ(ReadBytes(path), kMagic + Framed("2147483651,Miscl,ProtocolType,2,"));
        EXPECT_EQ(Listing(dir.Path()), "app.TOL\n");
    }
}

TEST(SettingsFile, FileThatCannotBeOpenedGivesItsMessageWorksInMemoryAndWritesNothing)
{
    const std::string sep(1, kSeparator);
    const struct {
        const char* name;
        void (*prepare)(const TempDir&);
        std::string relativePath;
        const char* message;
    } cases[] = {
        {"directory in its place", [](const TempDir& d) { MakeDir(d / "app.TOL"); }, "app.TOL",
         "The file could not be accessed."},
#ifndef _WIN32
        {"fifo in its place", [](const TempDir& d) { ::mkfifo((d / "app.TOL").c_str(), 0644); }, "app.TOL",
         "The file could not be accessed."},
#endif
        {"folder is a file", [](const TempDir& d) { WriteBytes(d / "plain", "x"); }, "plain" + sep + "app.TOL",
         "All or part of the path is invalid."},
        {"folder missing", [](const TempDir&) {}, "missing" + sep + "app.TOL", "All or part of the path is invalid."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir);
        const std::string before = Listing(dir.Path());
        {
            CRegFile file(dir / c.relativePath);
            EXPECT_EQ(file.Load(), -1);
            EXPECT_EQ(file.LoadErrorMessage(), c.message);
            EXPECT_EQ(file.Path(), "");
            SetSome(file);
            int port = 0;
            EXPECT_EQ(file.QueryIntValue(port, "IPPort"), 0);
            EXPECT_EQ(port, 42);
        }
        EXPECT_EQ(Listing(dir.Path()), before);
    }
}

#ifndef _WIN32
TEST(SettingsFile, FileThatMayNotBeWrittenIsNotAccessedAndStaysAsItWas)
{
    TempDir dir;
    const std::string path = dir / "app.TOL";
    WriteBytes(path, kOldFile);
    ::chmod(path.c_str(), 0444);
    ::chmod(dir.Path().c_str(), 0755);
    const std::string result = RunInChild([&] {
        // Root may open anything: drop to an ordinary user first.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return std::string("setuid failed");
        std::string seen;
        {
            CRegFile file(path);
            seen = file.LoadErrorMessage() + "|" + std::to_string(file.Entries().size());
            SetSome(file);
        }
        return seen;
    });
    EXPECT_EQ(result, "The file could not be accessed.|0");
    EXPECT_EQ(ReadBytes(path), kOldFile);
    EXPECT_EQ(Listing(dir.Path()), "app.TOL\n");
}

#endif

TEST(SettingsFile, SecondInstanceGetsSharingViolationWhileTheFileIsHeld)
{
    TempDir dir;
    const std::string path = dir / "app.TOL";
    WriteBytes(path, kOldFile);
    {
        // Another instance inside its Load or Save.
        HeldElsewhere holder(path);
        ASSERT_TRUE(holder.Held());
        CRegFile second(path);
        EXPECT_EQ(second.LoadErrorMessage(), "Sharing Violation.");
        EXPECT_TRUE(second.Entries().empty());
        SetSome(second);
    }
    EXPECT_EQ(ReadBytes(path), kOldFile) << "the second instance writes nothing at exit";

    // The first instance's Save meets the hold of one that is loading: it writes nothing.
    {
        std::unique_ptr<HeldElsewhere> loading;  // outlives `first`, whose Save meets it
        CRegFile first(path);
        ASSERT_EQ(first.Entries().size(), 2u);
        SetSome(first);
        loading = std::make_unique<HeldElsewhere>(path);
        ASSERT_TRUE(loading->Held());
    }
    EXPECT_EQ(ReadBytes(path), kOldFile);
    EXPECT_EQ(Listing(dir.Path()), "app.TOL\n");
}

// Read-only use (the bridge without a window): the file is read as the window reads it,
// but nothing is created, tidied or written, and a writer that holds it keeps it out.
TEST(SettingsFile, ReadOnlyUseReadsTheFileAndNeverCreatesTidiesOrWritesIt)
{
    TempDir dir;
    const std::string path = dir / "app.TOL";
    {
        CRegFile missing(path, SettingsAccess::ReadOnly);
        EXPECT_EQ(missing.LoadErrorMessage(), "The file could not be located.");
        SetSome(missing);
    }
    EXPECT_EQ(Listing(dir.Path()), "") << "nothing created, nothing written";

    WriteBytes(path, kOldFile);
    // What a killed save leaves, which the next writer removes.
    WriteBytes(dir / "app.TOL.Xy12Zw", kMagic);
    const std::string listing = Listing(dir.Path());
    {
        CRegFile file(path, SettingsAccess::ReadOnly);
        EXPECT_EQ(file.LoadErrorMessage(), "");
        ASSERT_EQ(file.Entries().size(), 2u);
        EXPECT_EQ(file.Entries()[1].text, "10.1.1.1");
        SetSome(file);
    }
    EXPECT_EQ(ReadBytes(path), kOldFile);
    EXPECT_EQ(Listing(dir.Path()), listing);

    {
        HeldElsewhere writer(path);
        ASSERT_TRUE(writer.Held());
        CRegFile file(path, SettingsAccess::ReadOnly);
        EXPECT_EQ(file.LoadErrorMessage(), "Sharing Violation.");
    }

    // A settings object loaded to be written, told to leave the file as it is.
    {
        CRegFile file(path);
        ASSERT_EQ(file.Entries().size(), 2u);
        SetSome(file);
        file.DiscardChanges();
    }
    EXPECT_EQ(ReadBytes(path), kOldFile);
}

#ifndef _WIN32
// Where the file may only be read (a service's read-only view of the machine's file, a
// user outside the file's group): the window's way is refused, the read-only way reads.
TEST(SettingsFile, ReadOnlyUseReadsAFileThatMayOnlyBeRead)
{
    TempDir dir;
    const std::string path = dir / "app.TOL";
    WriteBytes(path, kOldFile);
    ::chmod(path.c_str(), 0444);
    ::chmod(dir.Path().c_str(), 0555);
    const std::string result = RunInChild([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return std::string("setuid failed");
        CRegFile writable(path);
        CRegFile readOnly(path, SettingsAccess::ReadOnly);
        return writable.LoadErrorMessage() + "|" + readOnly.LoadErrorMessage() + "|"
               + std::to_string(readOnly.Entries().size());
    });
    EXPECT_EQ(result, "The file could not be accessed.||2");
    EXPECT_EQ(ReadBytes(path), kOldFile);
}
#endif

#ifndef _WIN32
TEST(SettingsFile, SaveThatRunsIntoAFileSizeLimitKeepsThePreviousFile)
{
    TempDir dir;
    const std::string path = dir / "app.TOL";
    WriteBytes(path, kOldFile);
    const std::string result = RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("setrlimit failed");
        CRegFile file(path);
        SetSome(file);
        return file.LoadErrorMessage();
    });
    EXPECT_EQ(result, "");
    EXPECT_EQ(ReadBytes(path), kOldFile);
    EXPECT_EQ(Listing(dir.Path()), "app.TOL\n");
}

TEST(SettingsFile, SaveOnAFullDiskKeepsThePreviousFileOrFitsInItsPlace)
{
    const std::string oldBig = "1,S,Big,0," + std::string(6000, 'a');
    const struct {
        const char* name;
        User saver;
        mode_t folderMode;  // the disk's top folder, root's
        bool fillDisk;
        std::size_t newBig;
        bool saved;
    } cases[] = {
        // A new file does not fit, and the new bytes would not fit in the old one's place.
        {"new file larger than the disk", {0, 0, {}}, 0755, false, 40000, false},
        {"in place: folder not writable, new bytes larger than the disk", {4711, 4711, {}}, 0755, false, 40000, false},
        // No room for a second file, but the new bytes fit in the old one's place.
        {"disk full, new bytes no longer than the old", {0, 0, {}}, 0755, true, 5000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ::chmod(dir.Path().c_str(), 0755);
        const std::string mountPoint = dir / "disk";
        ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
        if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=16k,mode=0755") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
        struct Unmount {
            std::string point;
            ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
        } unmount{mountPoint};
        ::chmod(mountPoint.c_str(), c.folderMode);
        const std::string path = mountPoint + "/app.TOL";
        const std::string oldFile = kOldFile + Framed(oldBig);
        WriteBytes(path, oldFile);
        ASSERT_EQ(::chown(path.c_str(), c.saver.uid, c.saver.gid), 0);
        if (c.fillDisk) {
            const int filler = ::open((mountPoint + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(filler, 0);
            const std::string block(4096, 'f');
            while (::write(filler, block.data(), block.size()) > 0) {}
            ::close(filler);
        }
        const std::string before = Listing(mountPoint);
        const std::string newBig = "1,S,Big,0," + std::string(c.newBig, 'c');

        const std::string result = RunInChild([&] {
            if (std::string failure = BecomeUser(c.saver); !failure.empty())
                return failure;
            CRegFile file(path);
            file.SelectKey(1, "S");
            file.SetStringValue(newBig.substr(10).c_str(), "Big");
            return file.LoadErrorMessage() + "|" + std::to_string(file.Entries().size());
        });
        EXPECT_EQ(result, "|3");
        const std::string onDisk = ReadBytes(path);
        EXPECT_TRUE(onDisk == (c.saved ? kOldFile + Framed(newBig) : oldFile))
            << (c.saved ? "not saved" : "changed") << ": " << onDisk.size() << " bytes on the disk";
        EXPECT_EQ(Listing(mountPoint), before);
    }
}

#endif

TEST(SettingsFile, ReadErrorKeepsTheWholeFileAsBakBeforeSaving)
{
    for (const bool secondLink : {false, true}) {
        // With a second link the file is rewritten in place, so the backup must be a copy:
        // another name of the same file would change with it.
        SCOPED_TRACE(secondLink ? "rewritten in place" : "replaced whole");
        TempDir dir;
        const std::string path = dir / "app.TOL";
        const std::string first = Framed("1,S,First,1,");
        const std::string old = kMagic + first + Framed("1,S,Second,2,") + Framed("1,S,Third,3,");
        WriteBytes(path, old);
#ifdef _WIN32
        ASSERT_TRUE(::SetFileAttributesW(LongPath(path).c_str(), FILE_ATTRIBUTE_HIDDEN));
#else
        ::chmod(path.c_str(), 0640);
#endif
        if (secondLink) {
            ASSERT_TRUE(MakeHardLink(path, dir / "twin"));
        }
        const std::size_t failFrom = kMagic.size() + first.size() + 3;
        FailReadsFrom(path, static_cast<long long>(failFrom));
        {
            CRegFile file(path);
            ClearReadFault();
            EXPECT_EQ(file.LoadErrorMessage(), "There was a hardware error.");
            ASSERT_EQ(file.Entries().size(), 1u) << "the records read before the error serve the run";
            EXPECT_EQ(file.Entries()[0].valueName, "First");
            file.SelectKey(1, "S");
            file.SetIntValue(4, "Fourth");
        }
        ClearReadFault();
        EXPECT_EQ(ReadBytes(path + ".bak"), old);
        EXPECT_EQ(ReadBytes(path), kMagic + first + Framed("1,S,Fourth,4,"));
#ifdef _WIN32
        EXPECT_NE(::GetFileAttributesW(LongPath(path).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u)
            << "the new file keeps the old one's attributes";
#else
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "the new file keeps the old one's mode";
#endif
        if (secondLink) {
            EXPECT_EQ(ReadBytes(dir / "twin"), ReadBytes(path));
            EXPECT_EQ(Listing(dir.Path()), "app.TOL\napp.TOL.bak\ntwin\n");
        } else {
            EXPECT_EQ(Listing(dir.Path()), "app.TOL\napp.TOL.bak\n");
        }
    }
}

TEST(SettingsFile, SymbolicLinkKeepsLeadingToTheRewrittenFile)
{
    TempDir dir;
    const std::string target = dir / "real.TOL";
    const std::string link = dir / "app.TOL";
    WriteBytes(target, kOldFile);
#ifdef _WIN32
    if (!::CreateSymbolicLinkW(LongPath(link).c_str(), L"real.TOL", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "no symbolic links here (they need a privilege or developer mode): error " << ::GetLastError();
    const auto isLink = [&] {
        const DWORD attributes = ::GetFileAttributesW(LongPath(link).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    };
    if (!isLink())
        SKIP_UNDER_WINE("its CreateSymbolicLinkW reports success without making a link");
    ASSERT_TRUE(isLink());
#else
    ASSERT_EQ(::symlink("real.TOL", link.c_str()), 0);
    const auto isLink = [&] {
        struct stat st {};
        return ::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };
#endif
    {
        CRegFile file(link);
        ASSERT_EQ(file.Entries().size(), 2u);
        file.SelectKey(1, "S");
        file.SetIntValue(1, "N");
    }
    EXPECT_EQ(ReadBytes(target), kOldFile + Framed("1,S,N,1,"));
    EXPECT_TRUE(isLink());
}

TEST(SettingsFile, PathsLongerThanTwoHundredCharactersWork)
{
    TempDir dir;
    std::string folder = dir.Path();
    for (int i = 0; i < 6; ++i) {
        folder += kSeparator + std::string(60, static_cast<char>('a' + i)) + ".d";
        ASSERT_TRUE(MakeDir(folder)) << folder.size() << " characters";
    }
    const std::string path = SettingsFileNameFor(folder + kSeparator + "VavizodudOd.exe");
    ASSERT_GT(path.size(), 400u);
    {
        CRegFile file(path);
        EXPECT_EQ(file.LoadErrorMessage(), "");
        EXPECT_EQ(file.Path(), path);
        file.SelectKey(1, "S");
        file.SetIntValue(1, "N");
    }
    EXPECT_EQ(ReadBytes(path), kMagic + Framed("1,S,N,1,"));
    EXPECT_EQ(Listing(folder), "VavizodudOd.TOL\n");
}

TEST(SettingsFile, ExecutableInAFolderWithADotGetsItsFileInThatFolder)
{
    TempDir dir;
    const std::string folder = dir / "Race.2009";
    ASSERT_TRUE(MakeDir(folder));
    const std::string path = SettingsFileNameFor(folder + kSeparator + "VavizodudOd.old.exe");
    {
        CRegFile file(path);
        EXPECT_EQ(file.LoadErrorMessage(), "");
        file.SelectKey(1, "S");
        file.SetIntValue(1, "N");
    }
    EXPECT_EQ(Listing(dir.Path()), "Race.2009\n");
    EXPECT_EQ(Listing(folder), "VavizodudOd.TOL\n");
    EXPECT_EQ(ReadBytes(path), kMagic + Framed("1,S,N,1,"));
}

TEST(SettingsFile, DefaultFileLiesBesideTheRunningExecutable)
{
#ifdef _WIN32
    std::wstring wide(32768, L'\0');
    wide.resize(::GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size())));
    const std::string exe = Utf8(wide);
    ASSERT_FALSE(exe.empty());
#else
    char* resolved = ::realpath("/proc/self/exe", nullptr);
    ASSERT_NE(resolved, nullptr);
    const std::string exe = resolved;
    std::free(resolved);
#endif
    EXPECT_EQ(plat::files::ExecutablePath(), exe);
    const std::string expected = SettingsFileNameFor(exe);
    {
        CRegFile file;
        EXPECT_EQ(file.LoadErrorMessage(), "");
        EXPECT_EQ(file.Path(), expected);
    }
    EXPECT_EQ(ReadBytes(expected), kMagic);
#ifdef _WIN32
    ::DeleteFileW(LongPath(expected).c_str());
#else
    ::unlink(expected.c_str());
#endif
}
