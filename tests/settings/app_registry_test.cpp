// The four access operations over a real settings file in a private folder.

#include <cstring>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "settings/app_registry.h"
#include "settings_test_util.h"

using namespace settings_test;

namespace {

class AppRegistryTest : public testing::Test {
protected:
    std::string Path() const { return m_dir / "app.TOL"; }

    int GetInt(CAppRegistry& reg, const char* name, int defaultValue)
    {
        int value = -12345;
        EXPECT_EQ(reg.GetInt(kRootMiscl, kSubKeyMiscl, name, value, defaultValue), 0);
        return value;
    }
    std::string GetString(CAppRegistry& reg, const char* name, const char* defaultText)
    {
        char buffer[256] = {};
        int length = 0;
        EXPECT_EQ(reg.GetString(kRootMiscl, kSubKeyMiscl, name, buffer, defaultText, length), 0);
        EXPECT_EQ(std::strlen(buffer), static_cast<std::size_t>(length));
        return buffer;
    }

    TempDir m_dir;
};

}  // namespace

TEST_F(AppRegistryTest, FirstRunStoresTheMainWindowsDefaultsInReadOrder)
{
    {
        CAppRegistry reg(Path());
        EXPECT_EQ(GetInt(reg, kKeyComPortTolTx, 1), 1);
        EXPECT_EQ(GetInt(reg, kKeyComType, 1), 1);
        EXPECT_EQ(GetInt(reg, kKeyProtocolType, 2), 2);
        EXPECT_EQ(GetInt(reg, kKeyComPortDec, 0), 0);
        // The start command's own defaults no longer matter.
        EXPECT_EQ(GetInt(reg, kKeyComPortTolTx, 0), 1);
    }
    EXPECT_EQ(ReadBytes(Path()),
              kMagic + Framed("2147483651,Miscl,ComPortTolTx,1,") + Framed("2147483651,Miscl,ComType,1,")
                  + Framed("2147483651,Miscl,ProtocolType,2,") + Framed("2147483651,Miscl,ComPortDec,0,"));
}

TEST_F(AppRegistryTest, FirstReadStoresItsDefaultForEveryLaterRead)
{
    CAppRegistry reg(Path());
    EXPECT_EQ(GetInt(reg, kKeyIPPort, 5100), 5100);
    EXPECT_EQ(GetInt(reg, kKeyIPPort, 0), 5100);

    char buffer[256];
    std::memset(buffer, '#', sizeof buffer);
    int length = 77;
    reg.GetString(kRootMiscl, kSubKeyMiscl, kKeyIPAddress, buffer, "0.0.0.0", length);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'))
        << "buffer untouched on a missing value";
    EXPECT_EQ(length, 77);
    EXPECT_EQ(GetString(reg, kKeyIPAddress, ""), "0.0.0.0");
    EXPECT_EQ(GetString(reg, kKeyIPAddress, "1.2.3.4"), "0.0.0.0");
}

// A value read only where it is set is never created, so the file keeps its bytes.
TEST_F(AppRegistryTest, ReadIfSetCreatesNothing)
{
    {
        CAppRegistry reg(Path());
        reg.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComType, 0);
    }
    const std::string before = ReadBytes(Path());
    {
        CAppRegistry reg(Path());
        int value = 77;
        EXPECT_FALSE(reg.GetIntIfSet(kRootMiscl, kSubKeyMiscl, kKeyMinLapMs, value));
        EXPECT_EQ(value, 77);
        EXPECT_TRUE(reg.GetIntIfSet(kRootMiscl, kSubKeyMiscl, kKeyComType, value));
        EXPECT_EQ(value, 0);
        // Another subkey's value of that name is not this one.
        reg.SetInt(kRootMiscl, "Other", kKeyMinLapMs, 1500);
        value = 77;
        EXPECT_FALSE(reg.GetIntIfSet(kRootMiscl, kSubKeyMiscl, kKeyMinLapMs, value));
        reg.DiscardChanges();
    }
    EXPECT_EQ(ReadBytes(Path()), before);
    {
        CAppRegistry reg(Path());
        reg.SetInt(kRootMiscl, kSubKeyMiscl, kKeyMinLapMs, 1500);
        int value = 0;
        EXPECT_TRUE(reg.GetIntIfSet(kRootMiscl, kSubKeyMiscl, kKeyMinLapMs, value));
        EXPECT_EQ(value, 1500);
    }
    EXPECT_EQ(ReadBytes(Path()), before + Framed("2147483651,Miscl,MinLapMs,1500,"));
}

TEST_F(AppRegistryTest, IntegerAndTextOfOneValueAreSetIndependently)
{
    CAppRegistry reg(Path());
    reg.SetInt(kRootMiscl, kSubKeyMiscl, "A", 7);
    reg.SetString(kRootMiscl, kSubKeyMiscl, "A", "seven");
    EXPECT_EQ(GetInt(reg, "A", 0), 7);
    EXPECT_EQ(GetString(reg, "A", ""), "seven");

    reg.SetString(kRootMiscl, kSubKeyMiscl, "B", "bee");
    EXPECT_EQ(GetInt(reg, "B", 99), 0) << "a value created by a text write has number 0";
    reg.SetInt(kRootMiscl, kSubKeyMiscl, "B", 2);
    EXPECT_EQ(GetString(reg, "B", ""), "bee");

    EXPECT_EQ(GetString(reg, "C", "x"), "") << "created with the default text, read back empty only the first time";
    reg.SetInt(kRootMiscl, kSubKeyMiscl, "D", 4);
    EXPECT_EQ(GetString(reg, "D", "ignored"), "") << "a value created by an integer write has an empty text";
    EXPECT_EQ(reg.RegFile().Entries().size(), 4u);
}

TEST_F(AppRegistryTest, NamesRootsAndSubkeysMatchExactly)
{
    CAppRegistry reg(Path());
    reg.SetInt(kRootMiscl, kSubKeyMiscl, "ComType", 0);
    EXPECT_EQ(GetInt(reg, "comtype", 1), 1);
    EXPECT_EQ(GetInt(reg, "COMTYPE", 2), 2);
    int value = 0;
    reg.GetInt(kRootMiscl + 1, kSubKeyMiscl, "ComType", value, 3);
    EXPECT_EQ(value, 3);
    reg.GetInt(kRootMiscl, "miscl", "ComType", value, 4);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(GetInt(reg, "ComType", 9), 0);
    EXPECT_EQ(reg.RegFile().Entries().size(), 5u);
}

TEST_F(AppRegistryTest, DuplicateValuesUseTheFirstAndKeepTheSecond)
{
    WriteBytes(Path(),
               kMagic + Framed("2147483651,Miscl,ComType,0,first") + Framed("2147483651,Miscl,ComType,1,second"));
    {
        CAppRegistry reg(Path());
        EXPECT_EQ(GetInt(reg, kKeyComType, 5), 0);
        EXPECT_EQ(GetString(reg, kKeyComType, ""), "first");
        reg.SetInt(kRootMiscl, kSubKeyMiscl, kKeyComType, 1);
    }
    EXPECT_EQ(ReadBytes(Path()),
              kMagic + Framed("2147483651,Miscl,ComType,1,first") + Framed("2147483651,Miscl,ComType,1,second"));
}

TEST_F(AppRegistryTest, LongTextIsCutToTheCallersBuffer)
{
    CAppRegistry reg(Path());
    const std::string text(300, 't');
    reg.SetString(kRootMiscl, kSubKeyMiscl, kKeyIPAddress, text.c_str());

    char buffer[256 + 16];
    std::memset(buffer, '#', sizeof buffer);
    int length = 0;
    reg.GetString(kRootMiscl, kSubKeyMiscl, kKeyIPAddress, buffer, 256, "", length);
    EXPECT_EQ(length, 255);
    EXPECT_EQ(std::string(buffer), text.substr(0, 255));
    EXPECT_EQ(std::string(buffer + 256, 16), std::string(16, '#')) << "nothing written past the buffer";

    char small[4];
    reg.GetString(kRootMiscl, kSubKeyMiscl, kKeyIPAddress, small, "", length);
    EXPECT_STREQ(small, "ttt");
    EXPECT_EQ(length, 3);
}

TEST_F(AppRegistryTest, SettingsReachTheFileOnlyThroughANormalExit)
{
    {
        CAppRegistry reg(Path());
        reg.SetInt(kRootMiscl, kSubKeyMiscl, kKeyIPPort, 6000);
        EXPECT_EQ(reg.LoadErrorMessage(), "");
    }
    const std::string saved = ReadBytes(Path());
    ASSERT_EQ(saved, kMagic + Framed("2147483651,Miscl,IPPort,6000,"));

#ifdef _WIN32
    {
        // A process that ends without its normal exit never destroys the object.
        alignas(CAppRegistry) static unsigned char never[sizeof(CAppRegistry)];
        auto* killed = new (never) CAppRegistry(Path());
        killed->SetInt(kRootMiscl, kSubKeyMiscl, kKeyIPPort, 7000);
    }
#else
    const std::string result = RunInChild([&] {
        auto* killed = new CAppRegistry(Path());
        killed->SetInt(kRootMiscl, kSubKeyMiscl, kKeyIPPort, 7000);
        return std::string("ended without destroying it");  // the child ends with _exit
    });
    EXPECT_EQ(result, "ended without destroying it");
#endif
    EXPECT_EQ(ReadBytes(Path()), saved);

    CAppRegistry reg(Path());
    EXPECT_EQ(GetInt(reg, kKeyIPPort, 0), 6000);
}

// The session's end saves at once (the system ends the process right after); the exit
// that may still follow writes nothing over it unless a setting changed in between.
TEST_F(AppRegistryTest, ASaveAtTheSessionsEndIsNotRepeatedUnlessSomethingChanged)
{
    const std::string elsewhere = kMagic + Framed("2147483651,Miscl,IPPort,1,");
    {
        CAppRegistry reg(Path());
        reg.SetInt(kRootMiscl, kSubKeyMiscl, kKeyIPPort, 6000);
        reg.Save();
        EXPECT_EQ(ReadBytes(Path()), kMagic + Framed("2147483651,Miscl,IPPort,6000,"));
        // Written by another instance after this one's save.
        WriteBytes(Path(), elsewhere);
    }
    EXPECT_EQ(ReadBytes(Path()), elsewhere);

    {
        CAppRegistry reg(Path());
        reg.Save();
        reg.SetInt(kRootMiscl, kSubKeyMiscl, kKeyIPPort, 6001);
    }
    EXPECT_EQ(ReadBytes(Path()), kMagic + Framed("2147483651,Miscl,IPPort,6001,"));
}
