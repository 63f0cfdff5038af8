// A run's settings read from a real settings file, in each reader's order and with its
// defaults, and what keeps them from making a run.

#include "core/run/run_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "private_settings.h"

namespace {

using Entries = std::vector<std::string>;
using Kind = RunProblem::Kind;

class RunSettingsTest : public ::testing::Test {
protected:
    RunSettings Read(SettingsReader reader, RunSettingsPart part = RunSettingsPart::All)
    {
        return ReadRunSettings(m_settings.Registry(), reader, part);
    }

    rig::PrivateSettings m_settings{"vavi-run-settings"};
};

// What a first look at an empty file stores is the file: each reader's keys, in its
// order, with its defaults.
TEST_F(RunSettingsTest, EachReaderStoresItsDefaultsInItsOrder)
{
    const struct {
        const char* name;
        SettingsReader reader;
        int comType;  ///< stored before, or -1 for none
        Entries entries;
        int txPort;
        int sourcePort;
    } cases[] = {
        {"window, serial",
         SettingsReader::MainWindow,
         -1,
         {"ComPortTolTx=1", "ComType=1", "ProtocolType=2", "ComPortDec=0", "Reconnect=0"},
         1,
         0},
        {"window, network",
         SettingsReader::MainWindow,
         0,
         {"ComType=0", "ComPortTolTx=1", "ProtocolType=2", "IPPort=5100", "IPAddress='0.0.0.0'", "Reconnect=0"},
         1,
         5100},
        {"start, serial",
         SettingsReader::StartCommand,
         -1,
         {"ComPortTolTx=0", "ProtocolType=2", "ComType=1", "ComPortDec=0", "Reconnect=0"},
         0,
         0},
        {"start, network",
         SettingsReader::StartCommand,
         0,
         {"ComType=0", "ComPortTolTx=0", "ProtocolType=2", "IPPort=0", "IPAddress=0", "Reconnect=0"},
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig::PrivateSettings settings("vavi-run-settings-order");
        if (c.comType >= 0)
            settings.Set(kKeyComType, c.comType);
        const RunSettings run = ReadRunSettings(settings.Registry(), c.reader);
        EXPECT_EQ(settings.Entries(), c.entries);
        EXPECT_EQ(run.nTxPort, c.txPort);
        EXPECT_EQ(run.nComType, c.comType >= 0 ? c.comType : kComSerial);
        EXPECT_EQ(run.protocol, ProtocolType::RMonitor);
        EXPECT_EQ(run.nSourcePort, c.sourcePort);
        // The first read of a missing address stores its default and gives nothing.
        EXPECT_EQ(run.strAddress, "");
        EXPECT_FALSE(run.bReconnect);
        // Off unless someone set it, and never stored by a read.
        EXPECT_EQ(run.nMinLapMs, kMinLapMsOff);
        // Newer than the file's first bytes: the default, and nothing stored for it.
        EXPECT_EQ(run.nSilenceS, kSilenceDefaultS);
    }
}

// "SilenceS" is read where the file holds it, and a read stores it nowhere: a file
// without it keeps its bytes, whoever reads.
TEST_F(RunSettingsTest, TheSilenceLimitIsReadWhereStoredAndNeverStored)
{
    for (const int stored : {45, 0}) {
        SCOPED_TRACE(stored);
        rig::PrivateSettings settings("vavi-run-settings-silence");
        settings.Set(kKeySilenceS, stored);
        for (const SettingsReader reader : {SettingsReader::StartCommand, SettingsReader::MainWindow})
            EXPECT_EQ(ReadRunSettings(settings.Registry(), reader).nSilenceS, stored);
        EXPECT_EQ(settings.Entries().front(), "SilenceS=" + std::to_string(stored));
    }
}

// The start command reads the transmitter's port alone first; what it reads after stores
// the rest, and reading again stores nothing new.
TEST_F(RunSettingsTest, APartReadsOnlyItsKeysAndReadingAgainStoresNothing)
{
    m_settings.Set(kKeyComType, 0);
    EXPECT_EQ(Read(SettingsReader::StartCommand, RunSettingsPart::TxPortOnly).nTxPort, 0);
    EXPECT_EQ(m_settings.Entries(), (Entries{"ComType=0", "ComPortTolTx=0"}));

    m_settings.Set(kKeyComPortTolTx, 3);
    Read(SettingsReader::StartCommand);
    const Entries stored = {"ComType=0", "ComPortTolTx=3", "ProtocolType=2", "IPPort=0", "IPAddress=0", "Reconnect=0"};
    EXPECT_EQ(m_settings.Entries(), stored);
    const RunSettings again = Read(SettingsReader::MainWindow);
    EXPECT_EQ(m_settings.Entries(), stored) << "the window's defaults went into a file that had values";
    EXPECT_EQ(again.nTxPort, 3);
    EXPECT_EQ(again.nSourcePort, 0);
}

// WebListen is off unless someone set it: every read but the transmitter's port alone
// takes it as it stands, and none stores it, so a file that never had it keeps not
// having it (the keys a first look stores are pinned above).
TEST_F(RunSettingsTest, WebListenIsReadAsItStandsAndNeverStored)
{
    EXPECT_EQ(Read(SettingsReader::StartCommand, RunSettingsPart::WebListenOnly).strWebListen, "");
    EXPECT_EQ(m_settings.Entries(), Entries{}) << "the web page's address alone stored something";

    m_settings.Set(kKeyWebListen, "0.0.0.0:8080");
    const Entries stored = m_settings.Entries();
    for (const SettingsReader reader : {SettingsReader::MainWindow, SettingsReader::StartCommand}) {
        const RunSettings web = Read(reader, RunSettingsPart::WebListenOnly);
        EXPECT_EQ(web.strWebListen, "0.0.0.0:8080");
        EXPECT_EQ(web.strWebListenFrom, "WebListen");
        EXPECT_EQ(m_settings.Entries(), stored) << "reading the address alone stored a key of the run";
    }
    for (const SettingsReader reader : {SettingsReader::MainWindow, SettingsReader::StartCommand})
        EXPECT_EQ(Read(reader).strWebListen, "0.0.0.0:8080");
    EXPECT_EQ(Read(SettingsReader::StartCommand, RunSettingsPart::TxPortOnly).strWebListen, "");
}

// What a damaged file holds is read as it stands: a link type other than Serial reads the
// network's keys, and a protocol number or port out of range stays what it is.
TEST_F(RunSettingsTest, ValuesOutOfRangeAreReadAsTheyStand)
{
    m_settings.Set(kKeyComPortTolTx, -3);
    m_settings.Set(kKeyComType, 7);
    m_settings.Set(kKeyProtocolType, 9);
    m_settings.Set(kKeyIPPort, 70000);
    m_settings.Set(kKeyIPAddress, "10.0.0.%s");
    m_settings.Set(kKeyReconnect, 5);
    m_settings.Set(kKeyMinLapMs, 3600001);
    m_settings.Set(kKeySilenceS, -5);
    const RunSettings run = Read(SettingsReader::StartCommand);
    EXPECT_EQ(run.nTxPort, -3);
    EXPECT_EQ(run.nComType, 7);
    EXPECT_EQ(SettingValue(run.protocol), 9);
    EXPECT_EQ(run.nSourcePort, 70000);
    EXPECT_EQ(run.strAddress, "10.0.0.%s");
    EXPECT_TRUE(run.bReconnect);
    EXPECT_EQ(run.nMinLapMs, 3600001);
    EXPECT_EQ(run.nSilenceS, -5);
    EXPECT_EQ(m_settings.Entries().size(), 8u) << "a key was added";
}

RunSettings Settings(int txPort, ProtocolType protocol, int comType, int sourcePort, const char* address,
                     int minLapMs = kMinLapMsOff)
{
    RunSettings run;
    run.nMinLapMs = minLapMs;
    run.nTxPort = txPort;
    run.protocol = protocol;
    run.nComType = comType;
    run.nSourcePort = sourcePort;
    run.strAddress = address;
    return run;
}

/// A serial run that works, with the silence limit `seconds`.
RunSettings Silence(int seconds)
{
    RunSettings run = Settings(9, ProtocolType::Tranx2, kComSerial, 3, "");
    run.nSilenceS = seconds;
    return run;
}

std::string SilenceText(int seconds)
{
    return "SilenceS " + std::to_string(seconds)
           + " is no time to wait for the decoder: set SilenceS to the seconds it may send nothing, 1 to 86400, or 0 "
             "never to call it silent (without it: 30)";
}

TEST(WhyRunCannotWork, EachReasonInOneLineNamingWhatToSet)
{
    const std::string kNoTx = "no transmitter port (ComPortTolTx 0): set ComPortTolTx to the display's COM number, "
                              "1 to 255";
    const struct {
        const char* name;
        RunSettings run;
        std::vector<Kind> kinds;
        std::vector<std::string> texts;
    } cases[] = {
        {"serial run that works", Settings(9, ProtocolType::Tranx2, kComSerial, 3, ""), {}, {}},
        {"network run that works", Settings(255, ProtocolType::Tranx25, kComNetwork, 65535, "192.168.1.20"), {}, {}},
        {"nothing set",
         Settings(0, ProtocolType::ZuvadozoIdec, kComSerial, 0, ""),
         {Kind::TxPortNotChosen, Kind::DecodesNothing, Kind::DecoderPortOutOfRange},
         {kNoTx,
          "the protocol \"Zuvadozo IDEC\" (ProtocolType 1) decodes no passings; 0 (Zuvadozo TSD) and 1 (Zuvadozo "
          "IDEC) are the ones that decode nothing: set ProtocolType to 2 (RMonitor), 3 (AMB Tranx-2/Compatibility), "
          "4 (AMB Tranx-2.5/Enhanced) or 5 (AMB Tranx-3/P3)",
          "no decoder port (ComPortDec 0): set ComPortDec to the decoder's COM number, 1 to 255"}},
        {"ports out of range",
         Settings(256, ProtocolType::Tranx2, kComSerial, -1, ""),
         {Kind::TxPortOutOfRange, Kind::DecoderPortOutOfRange},
         {"no transmitter port (ComPortTolTx 256): set ComPortTolTx to the display's COM number, 1 to 255",
          "no decoder port (ComPortDec -1): set ComPortDec to the decoder's COM number, 1 to 255"}},
        {"network source not set",
         Settings(1, static_cast<ProtocolType>(9), kComNetwork, 0, "0.0.0.0"),
         {Kind::DecodesNothing, Kind::DecoderAddressNotSet, Kind::DecoderTcpPortOutOfRange},
         {"the protocol (ProtocolType 9) decodes no passings; 0 (Zuvadozo TSD) and 1 (Zuvadozo IDEC) are the ones "
          "that decode nothing: set ProtocolType to 2 (RMonitor), 3 (AMB Tranx-2/Compatibility), 4 (AMB "
          "Tranx-2.5/Enhanced) or 5 (AMB Tranx-3/P3)",
          "no decoder address (IPAddress \"0.0.0.0\"): set IPAddress to the decoder's IPv4 address, such as "
          "192.168.1.20",
          "no decoder TCP port (IPPort 0): set IPPort to the decoder's port, 1 to 65535"}},
        {"minimum laps that work", Settings(9, ProtocolType::Tranx3, kComSerial, 3, "", 3600000), {}, {}},
        {"minimum lap out of range",
         Settings(9, ProtocolType::RMonitor, kComSerial, 3, "", -1),
         {Kind::MinLapOutOfRange},
         {"no minimum lap (MinLapMs -1): set MinLapMs to 0 (off) to 3600000 milliseconds"}},
        {"no link type",
         Settings(1, ProtocolType::Tranx2, 7, 0, ""),
         {Kind::NoLinkType},
         {"ComType 7 is no link type: set ComType to 0 (Network) or 1 (Serial)"}},
        {"a silence limit below 0", Silence(-1), {Kind::SilenceOutOfRange}, {SilenceText(-1)}},
        {"a silence limit beyond a day", Silence(86401), {Kind::SilenceOutOfRange}, {SilenceText(86401)}},
        {"no silence limit", Silence(0), {}, {}},
        {"a day", Silence(86400), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Kind> kinds;
        std::vector<std::string> texts;
        for (const RunProblem& problem : WhyRunCannotWork(c.run)) {
            kinds.push_back(problem.kind);
            texts.push_back(problem.text);
        }
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(texts, c.texts);
    }

    // The transmitter's port alone, as the start command asks before anything else.
    const std::vector<RunProblem> txOnly =
        WhyRunCannotWork(Settings(0, ProtocolType::RMonitor, 7, 0, ""), RunSettingsPart::TxPortOnly);
    ASSERT_EQ(txOnly.size(), 1u);
    EXPECT_TRUE(HasProblem(txOnly, Kind::TxPortNotChosen));
    EXPECT_FALSE(HasProblem(txOnly, Kind::NoLinkType));
}

// The web page's address is checked on its own, named as what gave it; a run's own check
// leaves it out.
TEST(WhyRunCannotWork, AWebAddressThatDoesNotReadIsOneLineNamingWhatGaveIt)
{
    const std::string kForm = "\": not an address and port; write it as 127.0.0.1:8080 (this machine only) or "
                              "0.0.0.0:8080 (every network of the machine)";
    const struct {
        const char* listen;
        const char* from;
        std::string text;  ///< empty: none
    } cases[] = {
        {"", "WebListen", ""},
        {"127.0.0.1:8080", "WebListen", ""},
        {"0.0.0.0:1", "--web", ""},
        {"somewhere:8080", "WebListen", "WebListen \"somewhere:8080" + kForm},
        {"127.0.0.1:99999", "WebListen", "WebListen \"127.0.0.1:99999" + kForm},
        {"nowhere:80", "--web", "--web \"nowhere:80" + kForm},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listen);
        RunSettings run = Settings(9, ProtocolType::Tranx2, kComSerial, 3, "");
        run.strWebListen = c.listen;
        run.strWebListenFrom = c.from;
        const std::vector<RunProblem> problems = WhyRunCannotWork(run, RunSettingsPart::WebListenOnly);
        if (c.text.empty()) {
            EXPECT_TRUE(problems.empty()) << problems.front().text;
        } else {
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_EQ(problems.front().kind, Kind::WebListenNotAnAddress);
            EXPECT_EQ(problems.front().text, c.text);
        }
        EXPECT_TRUE(WhyRunCannotWork(run).empty()) << "the run's own check looked at the web page's address";
    }
}

TEST(WebListen, ReadsAnIpv4AddressAndAPort)
{
    const struct {
        const char* text;
        bool ok;
        const char* back;
    } cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1:8080"},
        {"0.0.0.0:8080", true, "0.0.0.0:8080"},
        {"192.168.1.20:65535", true, "192.168.1.20:65535"},
        {"10.0.0.1:1", true, "10.0.0.1:1"},
        {"", false, ""},
        {"8080", false, ""},
        {":8080", false, ""},
        {"localhost:8080", false, ""},
        {"127.0.0.1", false, ""},
        {"127.0.0.1:", false, ""},
        {"127.0.0.1:0", false, ""},
        {"127.0.0.1:65536", false, ""},
        {"127.0.0.1:08080", false, ""},
        {"127.0.0.1:+80", false, ""},
        {"127.1:8080", false, ""},
        {"127.0.0.01:8080", false, ""},
        {" 127.0.0.1:8080", false, ""},
        {"127.0.0.1:8080 ", false, ""},
        {"[::1]:8080", false, ""},
    };
    for (const auto& c : cases) {
        WebListenAddress address;
        EXPECT_EQ(ParseWebListen(c.text, address), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(address.Text(), c.back);
        }
    }
}

}  // namespace
