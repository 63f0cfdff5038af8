// How a save puts the new bytes on the disk, as ordinary users see it: replaced whole
// where the new file can be made exactly like the old one, rewritten in place where it
// cannot (a folder the user may not write, a file shared by a group, a hard link),
// leftovers of killed saves removed, and a whole file after a save cut short.
//
// Other users are numeric ids that need no account: two members of one group, as on a
// machine where the operators' group may change the shared settings.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "settings/reg_file.h"
#include "settings_test_util.h"
#include "stop_point.h"

using namespace settings_test;

namespace {

constexpr gid_t kCrew = 4700;
const User kAlice{4711, 4711, {kCrew}};
const User kBob{4712, 4712, {kCrew}};
// Owns files whose group is the crew's without belonging to it.
const User kOutsider{4713, 4713, {}};

struct stat StateOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

void Own(const std::string& path, uid_t uid, gid_t gid, mode_t mode)
{
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

/// As `user` in a child: loads the file, sets ProtocolType to `protocol` and exits the
/// way the program does, which saves. The load message, or what failed.
std::string RunAs(const User& user, const std::string& path, int protocol)
{
    return RunInChild([&] {
        if (std::string failure = BecomeUser(user); !failure.empty())
            return failure;
        CRegFile file(path);
        std::string message = file.LoadErrorMessage();
        file.SelectKey(0x80000003u, "Miscl");
        file.SetIntValue(protocol, "ProtocolType");
        return message;
    });
}

#define REQUIRE_ROOT()                                                                                                 \
    do {                                                                                                               \
        if (::geteuid() != 0)                                                                                          \
            GTEST_SKIP() << "acting as other users needs root";                                                        \
    } while (false)

}  // namespace

TEST(SettingsSave, ReplacesWholeOnlyWhereTheNewFileKeepsOwnerGroupModeAndLinks)
{
    REQUIRE_ROOT();
    const struct {
        const char* name;
        User saver;
        uid_t folderUid;
        gid_t folderGid;
        mode_t folderMode;
        uid_t fileUid;
        gid_t fileGid;
        mode_t fileMode;
        bool secondLink;
        bool userAttribute;
        bool replaced;  // a new file took the name; otherwise the old one was rewritten
    } cases[] = {
        {"owner in a folder of their own", kAlice, kAlice.uid, kAlice.gid, 0755, kAlice.uid, kCrew, 0640, false, false,
         true},
        {"file writable, folder not (a shared installation)", kAlice, 0, 0, 0755, kAlice.uid, kAlice.gid, 0644, false,
         false, false},
        {"group member in a folder the group may write", kBob, 0, kCrew, 0775, kAlice.uid, kCrew, 0660, false, false,
         false},
        {"group member, file and folder of root", kBob, 0, 0, 0755, 0, kCrew, 0664, false, false, false},
        {"owner outside the file's group", kOutsider, kOutsider.uid, kOutsider.gid, 0755, kOutsider.uid, kCrew, 0664,
         false, false, false},
        {"a second hard link", kAlice, kAlice.uid, kAlice.gid, 0755, kAlice.uid, kAlice.gid, 0644, true, false, false},
        {"an extended attribute", kAlice, kAlice.uid, kAlice.gid, 0755, kAlice.uid, kAlice.gid, 0600, false, true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top;
        ::chmod(top.Path().c_str(), 0755);
        const std::string folder = top / "app";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string path = folder + "/app.TOL";
        const std::string twin = top / "twin.TOL";
        WriteBytes(path, kOldFile);
        Own(path, c.fileUid, c.fileGid, c.fileMode);
        if (c.secondLink) {
            ASSERT_EQ(::link(path.c_str(), twin.c_str()), 0);
        }
        if (c.userAttribute && ::setxattr(path.c_str(), "user.vavi", "kept", 4, 0) != 0) {
            std::printf("skipped: no user attributes here (%s)\n", std::strerror(errno));
            continue;
        }
        Own(folder, c.folderUid, c.folderGid, c.folderMode);
        const struct stat before = StateOf(path);

        EXPECT_EQ(RunAs(c.saver, path, 3), "");

        EXPECT_EQ(ReadBytes(path), kOldFile + Framed("2147483651,Miscl,ProtocolType,3,"));
        const struct stat after = StateOf(path);
        EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        if (c.secondLink) {
            EXPECT_EQ(ReadBytes(twin), ReadBytes(path));
        }
        if (c.userAttribute) {
            char value[16] = {};
            EXPECT_EQ(::getxattr(path.c_str(), "user.vavi", value, sizeof value), 4);
            EXPECT_STREQ(value, "kept");
        }
        EXPECT_EQ(Listing(folder), "app.TOL\n") << "no temporary file left behind";
    }
}

TEST(SettingsSave, GroupSharedFileStaysUsableByEveryMemberInTurn)
{
    REQUIRE_ROOT();
    // The packaged layout: the file under a folder only root may write, reached through a
    // link beside the program; and a folder the group may write, with a member's file.
    const struct {
        const char* name;
        uid_t folderUid;
        gid_t folderGid;
        mode_t folderMode;
        uid_t fileUid;
        mode_t fileMode;
    } layouts[] = {
        {"root's folder and file, group may write the file", 0, 0, 0755, 0, 0664},
        {"group's folder, a member's file", 0, kCrew, 0775, kAlice.uid, 0660},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        TempDir top;
        ::chmod(top.Path().c_str(), 0755);
        const std::string data = top / "var";
        const std::string program = top / "usr";
        ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(program.c_str(), 0755), 0);
        const std::string real = data + "/VavizodudOd.TOL";
        const std::string link = program + "/VavizodudOd.TOL";
        ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
        WriteBytes(real, kOldFile);
        Own(real, layout.fileUid, kCrew, layout.fileMode);
        Own(data, layout.folderUid, layout.folderGid, layout.folderMode);
        const struct stat first = StateOf(real);

        const struct {
            const char* who;
            User user;
        } turns[] = {
            {"alice", kAlice}, {"bob", kBob}, {"alice again", kAlice}, {"root", {0, 0, {}}}, {"bob again", kBob}};
        int protocol = 0;
        for (const auto& turn : turns) {
            SCOPED_TRACE(turn.who);
            EXPECT_EQ(RunAs(turn.user, link, ++protocol), "") << "the previous save left a file this member can use";
            EXPECT_EQ(ReadBytes(real),
                      kOldFile + Framed("2147483651,Miscl,ProtocolType," + std::to_string(protocol) + ","));
            const struct stat now = StateOf(real);
            EXPECT_EQ(now.st_uid, first.st_uid);
            EXPECT_EQ(now.st_gid, first.st_gid);
            EXPECT_EQ(now.st_mode, first.st_mode);
            struct stat st {};
            EXPECT_EQ(::lstat(link.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(Listing(data), "VavizodudOd.TOL\n");
        }
    }
}

TEST(SettingsSave, LeftoversOfKilledSavesGoWhenTheFileIsHeldAndOnlyThose)
{
    REQUIRE_ROOT();
    TempDir top;
    ::chmod(top.Path().c_str(), 0755);
    const std::string folder = top / "app";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/app.TOL";
    const auto in = [&](const std::string& name) { return folder + "/" + name; };
    WriteBytes(path, kOldFile);
    Own(path, kAlice.uid, kAlice.gid, 0644);

    const struct {
        std::string name;
        std::string bytes;
        uid_t owner;
        mode_t mode;
        bool removed;
    } files[] = {
        {"app.TOL.Ab3dE9", "", kAlice.uid, 0600, true},  // killed before writing
        {"app.TOL.Xy7Qw2", kOldFile, kAlice.uid, 0644, true},  // killed before the rename
        {"app.TOL.bak.k2J9sL", "any bytes of a damaged file", kAlice.uid, 0644, true},
        {"app.TOL.Bob002", "", kBob.uid, 0600, true},  // empty: nothing to lose
        {"app.TOL.Bob001", kOldFile, kBob.uid, 0600, false},  // cannot be looked into
        {"app.TOL.Notes1", "someone's notes", kAlice.uid, 0644, false},  // not a settings file
        {"app.TOL.Live01", kOldFile, kAlice.uid, 0644, false},  // a live save holds it
        {"app.TOL.backup1", kOldFile, kAlice.uid, 0644, false},
        {"app.TOL.Ab3-E9", kOldFile, kAlice.uid, 0644, false},
        {"app.TOL.tmp", kOldFile, kAlice.uid, 0644, false},
        {"app.TOL.bak", kOldFile, kAlice.uid, 0644, false},
        {"other.TOL.Ab3dE9", kOldFile, kAlice.uid, 0644, false},
    };
    for (const auto& f : files) {
        WriteBytes(in(f.name), f.bytes);
        Own(in(f.name), f.owner, f.owner, f.mode);
    }
    ASSERT_EQ(::symlink("app.TOL", in("app.TOL.Lnk123").c_str()), 0);
    ASSERT_EQ(::mkdir(in("app.TOL.Dir123").c_str(), 0755), 0);
    Own(folder, kAlice.uid, kAlice.gid, 0755);
    const std::string everything = Listing(folder);

    const int live = ::open(in("app.TOL.Live01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    // Without the file's lock nothing may go: the holder may be the one saving.
    const int holder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_EQ(RunAs(kAlice, path, 1), "Sharing Violation.");
    EXPECT_EQ(Listing(folder), everything);
    ::close(holder);

    const std::string loaded = RunInChild([&] {
        if (std::string failure = BecomeUser(kAlice); !failure.empty())
            return failure;
        CRegFile file(path);
        const std::string afterLoad = Listing(folder);
        file.SelectKey(0x80000003u, "Miscl");
        file.SetIntValue(1, "ProtocolType");
        return file.LoadErrorMessage() + "|" + afterLoad;
    });
    std::string expected = "|";
    std::vector<std::string> kept{"app.TOL", "app.TOL.Dir123", "app.TOL.Lnk123"};
    for (const auto& f : files)
        if (!f.removed)
            kept.push_back(f.name);
    std::sort(kept.begin(), kept.end());
    for (const auto& name : kept)
        expected += name + "\n";
    EXPECT_EQ(loaded, expected) << "removed while the load held the file";
    EXPECT_EQ(Listing(folder), expected.substr(1));
    EXPECT_EQ(ReadBytes(in("app.TOL.Live01")), kOldFile) << "a live save's file is never touched";
    ::close(live);
}

TEST(SettingsSave, SaveKilledHalfWayLeavesAWholeFile)
{
    REQUIRE_ROOT();
    const ShorteningSave save;
    const std::string& oldFile = save.oldFile;
    const std::string& newFile = save.newFile;
    const struct {
        const char* name;
        uid_t folderUid;  // alice's own folder: replaced whole; root's: rewritten in place
        const char* call;
        std::string leftOnDisk;
    } cases[] = {
        {"replaced whole, killed before the rename", kAlice.uid, "fsync", oldFile},
        {"in place, killed before the rest is cut off", 0, "ftruncate",
         newFile + std::string(oldFile.size() - newFile.size(), '\0')},
        {"in place, killed before the flush", 0, "fsync", newFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top;
        ::chmod(top.Path().c_str(), 0755);
        const std::string folder = top / "app";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string path = folder + "/app.TOL";
        WriteBytes(path, oldFile);
        Own(path, kAlice.uid, kAlice.gid, 0644);
        Own(folder, c.folderUid, c.folderUid == 0 ? 0 : kAlice.gid, 0755);

        EXPECT_EQ(KillInside(c.call,
                             [&] {
                                 if (std::string failure = BecomeUser(kAlice); !failure.empty())
                                     return failure;
                                 CRegFile file(path);
                                 file.SelectKey(0x80000003u, "Miscl");
                                 file.SetStringValue("x", "Big");
                                 file.SetIntValue(7, "ProtocolType");
                                 return file.LoadErrorMessage();
                             }),
                  "");
        const std::string onDisk = ReadBytes(path);
        EXPECT_TRUE(onDisk == c.leftOnDisk) << onDisk.size() << " bytes on the disk, expected " << c.leftOnDisk.size();

        // The next run finds every record of one of the two files, and nothing beside it.
        const std::string next = RunInChild([&] {
            if (std::string failure = BecomeUser(kAlice); !failure.empty())
                return failure;
            CRegFile file(path);
            std::string seen = file.LoadErrorMessage() + "|";
            for (const RegEntry& entry : file.Entries())
                seen += CRegFile::FormatRecord(entry).substr(0, 40) + ";";
            return seen + "|" + Listing(folder);
        });
        const bool oldKept = c.leftOnDisk == oldFile;
        EXPECT_EQ(next, "|" + save.Records(oldKept) + "|app.TOL\n");
    }
}

TEST(SettingsSave, SavesKilledAtRandomMomentsLeaveAWholeFileAndNoLeftover)
{
    REQUIRE_ROOT();
    // VAVI_SETTINGS_KILLS saves per way of saving, each killed at a random moment within
    // the time a save takes here.
    const char* wanted = std::getenv("VAVI_SETTINGS_KILLS");
    const int kills = wanted != nullptr && std::atoi(wanted) > 0 ? std::atoi(wanted) : 20;
    const std::string oldFile = kOldFile + Framed("2147483651,Miscl,Big,0," + std::string(3000, 'b'));
    const std::string oldEntries = "ComType 1 ;IPAddress 0 10.1.1.1;Big 0 " + std::string(3000, 'b') + ";";
    const std::string newEntries = "ComType 1 ;IPAddress 0 10.1.1.1;Big 0 x;ProtocolType 7 ;";
    std::mt19937 random(20261216);

    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "replaced whole");
        TempDir top;
        ::chmod(top.Path().c_str(), 0755);
        const std::string folder = top / "app";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string path = folder + "/app.TOL";
        Own(folder, inPlace ? 0 : kAlice.uid, inPlace ? 0 : kAlice.gid, 0755);

        // Loads, changes, tells the parent, then saves and tells it again.
        const auto runSave = [&](bool kill, std::chrono::microseconds delay) -> std::chrono::microseconds {
            int fds[2];
            if (::pipe(fds) != 0)
                return {};
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[0]);
                if (!BecomeUser(kAlice).empty())
                    ::_exit(1);
                {
                    CRegFile file(path);
                    file.SelectKey(0x80000003u, "Miscl");
                    file.SetStringValue("x", "Big");
                    file.SetIntValue(7, "ProtocolType");
                    [[maybe_unused]] const ssize_t told = ::write(fds[1], "g", 1);
                }
                [[maybe_unused]] const ssize_t told = ::write(fds[1], "d", 1);
                ::_exit(0);
            }
            ::close(fds[1]);
            char mark = 0;
            [[maybe_unused]] const ssize_t got = ::read(fds[0], &mark, 1);
            const auto start = std::chrono::steady_clock::now();
            if (kill) {
                std::this_thread::sleep_for(delay);
                ::kill(pid, SIGKILL);
            } else {
                [[maybe_unused]] const ssize_t done = ::read(fds[0], &mark, 1);
            }
            const auto took = std::chrono::steady_clock::now() - start;
            int status = 0;
            ::waitpid(pid, &status, 0);
            ::close(fds[0]);
            return std::chrono::duration_cast<std::chrono::microseconds>(took);
        };
        const auto reset = [&] {
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.path() != path)
                    std::filesystem::remove(entry.path());
            WriteBytes(path, oldFile);
            Own(path, kAlice.uid, kAlice.gid, 0644);
        };
        // What the next run loads, and what is beside the file once it has.
        const auto nextRun = [&] {
            return RunInChild([&] {
                if (std::string failure = BecomeUser(kAlice); !failure.empty())
                    return failure;
                CRegFile file(path);
                std::string seen = file.LoadErrorMessage() + "|";
                for (const RegEntry& entry : file.Entries())
                    seen += entry.valueName + " " + std::to_string(entry.number) + " " + entry.text + ";";
                return seen + "|" + Listing(folder);
            });
        };

        std::vector<std::chrono::microseconds> saves;
        for (int i = 0; i < 5; ++i) {
            reset();
            saves.push_back(runSave(false, {}));
        }
        std::sort(saves.begin(), saves.end());
        const std::chrono::microseconds window = saves[saves.size() / 2];
        int oldKept = 0, newFound = 0, leftoversAfterKill = 0, leftoversAfterNextLoad = 0;
        for (int i = 0; i < kills; ++i) {
            reset();
            runSave(true,
                    std::chrono::microseconds(std::uniform_int_distribution<long>(0, window.count() * 3 / 2)(random)));
            leftoversAfterKill += Listing(folder) != "app.TOL\n";
            const std::string next = nextRun();
            const std::string loaded = next.substr(0, next.rfind('|'));
            oldKept += loaded == "|" + oldEntries;
            newFound += loaded == "|" + newEntries;
            leftoversAfterNextLoad += next.substr(next.rfind('|')) != "|app.TOL\n";
            EXPECT_TRUE(loaded == "|" + oldEntries || loaded == "|" + newEntries)
                << "kill " << i << ": " << next.substr(0, 200);
        }
        std::printf("%s: %d kills within %lld us of a save: old file %d, new file %d, neither %d; "
                    "leftover beside it after the kill %d, after the next load %d\n",
                    inPlace ? "in place" : "replaced whole", kills, static_cast<long long>(window.count() * 3 / 2),
                    oldKept, newFound, kills - oldKept - newFound, leftoversAfterKill, leftoversAfterNextLoad);
        EXPECT_EQ(leftoversAfterNextLoad, 0);
    }
}
