// What the settings file loads is what it holds again after the run: a record read
// near the length limit must not vanish when it is written back in its regular form.
// (The fuzz target settings_file checks the same property over arbitrary files.)

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/reg_file.h"
#include "settings_test_util.h"

using namespace settings_test;

TEST(SettingsRoundTrip, RecordWhoseRegularFormIsTooLongIsDroppedAsItLoads)
{
    // Fits the limit as read, but written back the empty fields become "0" and the
    // missing commas are added: 0,,,0,<text> is six bytes longer than ,,<text>.
    const std::string grows = ",," + std::string(CRegFile::kMaxRecordText - 2, 'a');
    // Exactly at the limit in its regular form: kept.
    const std::string fits = "0,,,0," + std::string(CRegFile::kMaxRecordText - 6, 'b');

    TempDir dir;
    const std::string path = dir / "app.TOL";
    WriteBytes(path, kMagic + Framed("1,S,Before,1,") + Framed(grows) + Framed(fits) + Framed("1,S,After,2,"));
    std::vector<std::string> firstRun;
    {
        CRegFile file(path);
        EXPECT_EQ(file.LoadErrorMessage(), "");
        for (const RegEntry& entry : file.Entries())
            firstRun.push_back(entry.valueName + ":" + entry.text.substr(0, 3));
        EXPECT_EQ(firstRun, (std::vector<std::string>{"Before:", ":bbb", "After:"}));
    }
    CRegFile secondRun(path);
    std::vector<std::string> reread;
    for (const RegEntry& entry : secondRun.Entries())
        reread.push_back(entry.valueName + ":" + entry.text.substr(0, 3));
    EXPECT_EQ(reread, firstRun);
    ASSERT_EQ(secondRun.Entries().size(), 3u);
    EXPECT_EQ(secondRun.Entries()[1].text.size(), CRegFile::kMaxRecordText - 6);
}
