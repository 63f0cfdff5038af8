// The file layer's folders and plain files, as the journal uses them: folders made
// whole, files appended to (never through a link) and never cut, only plain files listed
// with their sizes, and a failure that names the file and the system's reason. Names in characters that no
// ANSI code page holds go through as UTF-8. (What the settings file's save is made of is
// tested through the settings store, in tests/settings.)

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using plat::files::JoinPath;

// A folder of its own, its path in UTF-8 as the bridge keeps paths, removed at the end.
class TempFolder {
public:
    TempFolder()
    {
        std::random_device random;
        m_path = fs::temp_directory_path() / ("vavi-files-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(m_path);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    std::string Utf8() const { return m_path.u8string(); }

private:
    fs::path m_path;
};

const char kRaces[] = "L\xC3\xA4ufe-\xD0\x91\xD0\xB5\xD0\xB3";  // "Läufe-Бег"
const char kDayName[] = "\xD0\xB4\xD0\xB5\xD0\xBD\xD1\x8C.tsv";  // "день.tsv"

std::string Contents(const std::string& path)
{
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Append(const std::string& path, const std::string& text)
{
    std::string why;
    const plat::files::Handle file = plat::files::OpenForAppend(path, &why);
    if (file == plat::files::kNoHandle) {
        ADD_FAILURE() << why;
        return false;
    }
    std::uint64_t end = 0;
    const bool written = plat::files::Append(file, text.data(), text.size(), end) == text.size();
    plat::files::Close(file);
    return written && end == fs::file_size(fs::u8path(path));
}

TEST(FileLayer, FoldersAreMadeWholeAndOnlyPlainFilesAreListedWithTheirSizes)
{
    TempFolder temp;
    const std::string races = JoinPath(temp.Utf8(), kRaces);
    const std::string folder = JoinPath(JoinPath(races, "a"), "b");
    std::string why;
    ASSERT_TRUE(plat::files::MakeFolders(folder, &why)) << why;
    EXPECT_TRUE(fs::is_directory(fs::u8path(folder)));
    // A folder that is there already is made.
    EXPECT_TRUE(plat::files::MakeFolders(folder, &why)) << why;
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ(::stat(races.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif

    ASSERT_TRUE(Append(JoinPath(folder, kDayName), "abc"));
    ASSERT_TRUE(Append(JoinPath(folder, "empty"), ""));
    ASSERT_TRUE(plat::files::MakeFolders(JoinPath(folder, "inner"), &why)) << why;
    std::vector<plat::files::FileEntry> files = plat::files::ListFiles(folder);
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "empty");
    EXPECT_EQ(files[0].size, 0u);
    EXPECT_EQ(files[1].name, kDayName);
    EXPECT_EQ(files[1].size, 3u);
    EXPECT_TRUE(plat::files::ListFiles(JoinPath(folder, "missing")).empty());
}

TEST(FileLayer, AFileIsAppendedToAndNeverCut)
{
    TempFolder temp;
    const std::string path = JoinPath(temp.Utf8(), kDayName);
    ASSERT_TRUE(Append(path, "one\n"));
    ASSERT_TRUE(Append(path, "two\n"));
    EXPECT_EQ(Contents(path), "one\ntwo\n");
#ifndef _WIN32
    // The group may read it: a service's journal is read by the members of its group
    // (under the service's umask 0027 too).
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
#endif
    EXPECT_TRUE(plat::files::RemoveFile(path));
    EXPECT_FALSE(fs::exists(fs::u8path(path)));
    EXPECT_FALSE(plat::files::RemoveFile(path));
}

TEST(FileLayer, AFailureNamesTheFileAndTheSystemsReason)
{
    TempFolder temp;
    const std::string blocker = JoinPath(temp.Utf8(), "blocker");
    ASSERT_TRUE(Append(blocker, "x"));
    const auto expectReason = [](const std::string& why, const std::string& path) {
        EXPECT_EQ(why.rfind(path + ": ", 0), 0u) << why;
        EXPECT_GT(why.size(), path.size() + 2) << why;
        EXPECT_EQ(why.find_first_of("\r\n"), std::string::npos) << why;
    };

    std::string why;
    const std::string inFile = JoinPath(blocker, "sub");
    EXPECT_FALSE(plat::files::MakeFolders(inFile, &why));
    expectReason(why, inFile);
    // A plain file where the folder should be.
    why.clear();
    EXPECT_FALSE(plat::files::MakeFolders(blocker, &why));
    expectReason(why, blocker);

    const std::string nowhere = JoinPath(JoinPath(temp.Utf8(), "missing"), "file");
    why.clear();
    EXPECT_EQ(plat::files::OpenForAppend(nowhere, &why), plat::files::kNoHandle);
    expectReason(why, nowhere);
}

// A link put at a day file's name would lead the journal's lines wherever it points (a
// file of root's, for a journal written as root): it is refused, and what it leads to
// stays as it was. So is a folder, and on POSIX a pipe, which would hang the open.
TEST(FileLayer, OnlyAPlainFileIsAppendedToNeverWhatALinkLeadsTo)
{
    TempFolder temp;
    const std::string target = JoinPath(temp.Utf8(), "target");
    ASSERT_TRUE(Append(target, "someone else's\n"));
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;
    };
    std::vector<Case> cases = {
        {"link to a file",
         [&](const std::string& at) {
             std::error_code error;
             fs::create_symlink(fs::u8path(target), fs::u8path(at), error);
             return !error;
         }},
        {"link to nowhere",
         [&](const std::string& at) {
             std::error_code error;
             fs::create_symlink(fs::u8path(JoinPath(temp.Utf8(), "not-there")), fs::u8path(at), error);
             return !error;
         }},
        {"folder", [](const std::string& at) { return fs::create_directory(fs::u8path(at)); }},
#ifndef _WIN32
        {"pipe", [](const std::string& at) { return ::mkfifo(at.c_str(), 0600) == 0; }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string at = JoinPath(temp.Utf8(), std::string("day-") + c.name);
        if (!c.make(at)) {
            // Windows lets only administrators and developer mode make links.
            std::printf("cannot make a %s here: not tried\n", c.name);
            continue;
        }
        std::string why;
        const plat::files::Handle file = plat::files::OpenForAppend(at, &why);
        EXPECT_EQ(file, plat::files::kNoHandle);
        plat::files::Close(file);
        EXPECT_EQ(why.rfind(at + ": ", 0), 0u) << why;
    }
    EXPECT_EQ(Contents(target), "someone else's\n");
    EXPECT_FALSE(fs::exists(fs::u8path(JoinPath(temp.Utf8(), "not-there"))));
}

// What a day file's name leads to while the file is open: the file, nothing once it is
// removed, another file once one takes its place.
TEST(FileLayer, AnOpenFileKnowsWhetherItsNameStillLeadsToIt)
{
    TempFolder temp;
    const std::string path = JoinPath(temp.Utf8(), kDayName);
    std::string why;
    const plat::files::Handle file = plat::files::OpenForAppend(path, &why);
    ASSERT_NE(file, plat::files::kNoHandle) << why;
    EXPECT_EQ(plat::files::WhatIsNamed(file, path), plat::files::Named::same);
    std::error_code error;
    fs::remove(fs::u8path(path), error);
    if (error) {
        // Windows keeps the name of a file that is open without sharing its deletion.
        std::printf("the open file's name cannot be removed here (%s)\n", error.message().c_str());
        EXPECT_EQ(plat::files::WhatIsNamed(file, path), plat::files::Named::same);
    } else {
        EXPECT_EQ(plat::files::WhatIsNamed(file, path), plat::files::Named::nothing);
        ASSERT_TRUE(Append(path, "another\n"));
        EXPECT_EQ(plat::files::WhatIsNamed(file, path), plat::files::Named::elsewhere);
    }
    plat::files::Close(file);
}

TEST(FileLayer, PathsAreJoinedWithOneSeparator)
{
#ifdef _WIN32
    const char* const cases[][3] = {
        {"C:\\state", "j.tsv", "C:\\state\\j.tsv"},
        {"C:\\state\\", "j.tsv", "C:\\state\\j.tsv"},
        {"C:/state/", "j.tsv", "C:/state/j.tsv"},
    };
#else
    const char* const cases[][3] = {
        {"/var/state", "j.tsv", "/var/state/j.tsv"},
        {"/var/state/", "j.tsv", "/var/state/j.tsv"},
        {"/", "j.tsv", "/j.tsv"},
    };
#endif
    for (const auto& c : cases)
        EXPECT_EQ(JoinPath(c[0], c[1]), c[2]) << c[0];
}

}  // namespace
