// The file layer's folders and plain files, as the journal uses them: folders made
// whole, files appended to and never cut, only plain files listed with their sizes, and
// a failure that names the file and the system's reason. Names in characters that no
// ANSI code page holds go through as UTF-8. (What the settings file's save is made of is
// tested through the settings store, in tests/settings.)

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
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
    std::FILE* file = plat::files::OpenForAppend(path, &why);
    if (file == nullptr) {
        ADD_FAILURE() << why;
        return false;
    }
    const bool written = std::fputs(text.c_str(), file) >= 0;
    return std::fclose(file) == 0 && written;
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
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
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
    EXPECT_EQ(plat::files::OpenForAppend(nowhere, &why), nullptr);
    expectReason(why, nowhere);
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
