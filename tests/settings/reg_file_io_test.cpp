// The settings file on a real file system: creation, files that cannot be opened, the
// lock against a second instance, failures while saving and a read error part-way.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "read_fault.h"
#include "settings/reg_file.h"
#include "settings_test_util.h"

using namespace settings_test;

namespace {

const std::string kOldFile = kMagic + Framed("2147483651,Miscl,ComType,1,") + Framed("2147483651,Miscl,IPAddress,0,10.1.1.1");

void SetSome(CRegFile& file) {
    file.SelectKey(0x80000003u, "Miscl");
    file.SetIntValue(42, "IPPort");
    file.SetStringValue(std::string(4000, 'a').c_str(), "Big");
}

}  // namespace

TEST(SettingsFile, MissingFileIsCreatedSilentlyAndHoldsTheEntriesAfterExit) {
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

TEST(SettingsFile, WrongMagicLoadsNothingSilentlyAndIsReplacedAtExit) {
    TempDir dir;
    const std::string path = dir / "app.TOL";
    WriteBytes(path, "DOZUZX" + Framed("1,S,N,1,"));
    {
        CRegFile file(path);
        EXPECT_EQ(file.LoadErrorMessage(), "");
        EXPECT_TRUE(file.Entries().empty());
        file.SelectKey(1, "S");
        file.SetIntValue(2, "M");
    }
    EXPECT_EQ(ReadBytes(path), kMagic + Framed("1,S,M,2,"));
}

TEST(SettingsFile, FileThatCannotBeOpenedGivesItsMessageWorksInMemoryAndWritesNothing) {
    const struct {
        const char* name;
        void (*prepare)(const TempDir&);
        std::string relativePath;
        const char* message;
    } cases[] = {
        {"directory in its place", [](const TempDir& d) { ::mkdir((d / "app.TOL").c_str(), 0755); }, "app.TOL",
         "The file could not be accessed."},
        {"fifo in its place", [](const TempDir& d) { ::mkfifo((d / "app.TOL").c_str(), 0644); }, "app.TOL",
         "The file could not be accessed."},
        {"folder is a file", [](const TempDir& d) { WriteBytes(d / "plain", "x"); }, "plain/app.TOL",
         "All or part of the path is invalid."},
        {"folder missing", [](const TempDir&) {}, "missing/app.TOL", "All or part of the path is invalid."},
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

TEST(SettingsFile, FileThatMayNotBeWrittenIsNotAccessedAndStaysAsItWas) {
    TempDir dir;
    const std::string path = dir / "app.TOL";
    WriteBytes(path, kOldFile);
    ::chmod(path.c_str(), 0444);
    ::chmod(dir.Path().c_str(), 0755);
    const std::string result = RunInChild([&] {
        // Root may open anything: drop to an ordinary user first.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("setuid failed");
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

TEST(SettingsFile, SecondInstanceGetsSharingViolationWhileTheFileIsHeld) {
    TempDir dir;
    const std::string path = dir / "app.TOL";
    WriteBytes(path, kOldFile);
    // Another instance inside its Load or Save: an open file description holding the lock.
    const int holder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    {
        CRegFile second(path);
        EXPECT_EQ(second.LoadErrorMessage(), "Sharing Violation.");
        EXPECT_TRUE(second.Entries().empty());
        SetSome(second);
    }
    EXPECT_EQ(ReadBytes(path), kOldFile) << "the second instance writes nothing at exit";

    // The first instance's Save meets the lock of one that is loading: it writes nothing.
    ASSERT_EQ(::flock(holder, LOCK_UN), 0);
    {
        CRegFile first(path);
        ASSERT_EQ(first.Entries().size(), 2u);
        SetSome(first);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    }
    EXPECT_EQ(ReadBytes(path), kOldFile);
    ::close(holder);
    EXPECT_EQ(Listing(dir.Path()), "app.TOL\n");
}

TEST(SettingsFile, SaveThatRunsIntoAFileSizeLimitKeepsThePreviousFile) {
    TempDir dir;
    const std::string path = dir / "app.TOL";
    WriteBytes(path, kOldFile);
    const std::string result = RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
        CRegFile file(path);
        SetSome(file);
        return file.LoadErrorMessage();
    });
    EXPECT_EQ(result, "");
    EXPECT_EQ(ReadBytes(path), kOldFile);
    EXPECT_EQ(Listing(dir.Path()), "app.TOL\n");
}

TEST(SettingsFile, SaveOnAFullDiskKeepsThePreviousFileOrFitsInItsPlace) {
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
            while (::write(filler, block.data(), block.size()) > 0) {
            }
            ::close(filler);
        }
        const std::string before = Listing(mountPoint);
        const std::string newBig = "1,S,Big,0," + std::string(c.newBig, 'c');

        const std::string result = RunInChild([&] {
            if (std::string failure = BecomeUser(c.saver); !failure.empty()) return failure;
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

TEST(SettingsFile, ReadErrorKeepsTheWholeFileAsBakBeforeSaving) {
    for (const bool secondLink : {false, true}) {
        // With a second link the file is rewritten in place, so the backup must be a copy:
        // another name of the same file would change with it.
        SCOPED_TRACE(secondLink ? "rewritten in place" : "replaced whole");
        TempDir dir;
        const std::string path = dir / "app.TOL";
        const std::string first = Framed("1,S,First,1,");
        const std::string old = kMagic + first + Framed("1,S,Second,2,") + Framed("1,S,Third,3,");
        WriteBytes(path, old);
        ::chmod(path.c_str(), 0640);
        if (secondLink) {
            ASSERT_EQ(::link(path.c_str(), (dir / "twin").c_str()), 0);
        }
        FailReadsFrom(path, static_cast<off_t>(kMagic.size() + first.size() + 3));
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
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "the new file keeps the old one's mode";
        if (secondLink) {
            EXPECT_EQ(ReadBytes(dir / "twin"), ReadBytes(path));
            EXPECT_EQ(Listing(dir.Path()), "app.TOL\napp.TOL.bak\ntwin\n");
        } else {
            EXPECT_EQ(Listing(dir.Path()), "app.TOL\napp.TOL.bak\n");
        }
    }
}

TEST(SettingsFile, SymbolicLinkKeepsLeadingToTheRewrittenFile) {
    TempDir dir;
    const std::string target = dir / "real.TOL";
    const std::string link = dir / "app.TOL";
    WriteBytes(target, kOldFile);
    ASSERT_EQ(::symlink("real.TOL", link.c_str()), 0);
    {
        CRegFile file(link);
        ASSERT_EQ(file.Entries().size(), 2u);
        file.SelectKey(1, "S");
        file.SetIntValue(1, "N");
    }
    EXPECT_EQ(ReadBytes(target), kOldFile + Framed("1,S,N,1,"));
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(SettingsFile, PathsLongerThanTwoHundredCharactersWork) {
    TempDir dir;
    std::string folder = dir.Path();
    for (int i = 0; i < 6; ++i) {
        folder += "/" + std::string(60, static_cast<char>('a' + i)) + ".d";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }
    const std::string path = SettingsFileNameFor(folder + "/VavizodudOd.exe");
    ASSERT_GT(path.size(), 400u);
    {
        CRegFile file(path);
        EXPECT_EQ(file.LoadErrorMessage(), "");
        EXPECT_EQ(file.Path(), path);
        file.SelectKey(1, "S");
        file.SetIntValue(1, "N");
    }
    EXPECT_EQ(ReadBytes(path), kMagic + Framed("1,S,N,1,"));
}

TEST(SettingsFile, DefaultFileLiesBesideTheRunningExecutable) {
    char* exe = ::realpath("/proc/self/exe", nullptr);
    ASSERT_NE(exe, nullptr);
    EXPECT_EQ(ExecutablePath(), exe);
    const std::string expected = SettingsFileNameFor(exe);
    std::free(exe);
    {
        CRegFile file;
        EXPECT_EQ(file.LoadErrorMessage(), "");
        EXPECT_EQ(file.Path(), expected);
    }
    EXPECT_EQ(ReadBytes(expected), kMagic);
    ::unlink(expected.c_str());
}
