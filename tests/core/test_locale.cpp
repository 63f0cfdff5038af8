// The bridge under the locales its users have. The window's toolkit switches the whole
// process to the user's locale, so these tests do the same (setlocale(LC_ALL, ...)) and
// expect every record byte to be what the C locale gives: decimal points in the
// decoder's time texts, the lap texts and the SQL statements stay points.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/run/tx_channel.h"
#include "engine_rig.h"
#include "locale_rig.h"
#include "platform/message_recorder.h"

namespace {

using rig::Record;
using rig::Tranx2;

// Started with SOH, as a decoder sends it.
std::string Tranx25(const std::string& transponder, const std::string& time)
{
    return "\x01" + rig::Tranx25(transponder, time);
}

std::string LocaleTestName(const std::string& locale)
{
    return locale.substr(0, locale.find('.'));
}

struct DecoderRun {
    const char* name;
    ProtocolType protocol;
    bool overTcp;
    std::string bytes;  ///< what the decoder sends
    std::string records;  ///< what the display must receive, byte for byte
};

struct LocaleRun {
    const char* locale;
    DecoderRun run;
};
void PrintTo(const LocaleRun& r, std::ostream* os)
{
    *os << r.locale << ' ' << r.run.name;
}

/// The process in the run's locale. A base ahead of the engine's, so the process goes
/// back to "C" only once the engine's threads have ended.
struct InRunLocale {
    testlocale::ScopedProcessLocale m_locale{::testing::WithParamInterface<LocaleRun>::GetParam().locale};
};

class LocaleEngineTest : public InRunLocale,
                         public rig::EngineRig<241, 242>,
                         public ::testing::WithParamInterface<LocaleRun> {
protected:
    ~LocaleEngineTest() override { m_engine.Stop(); }  // before its window goes

    /// Starts a run as the start command does and sends the decoder's bytes. The window
    /// handles no message, so the engine posts each lamp message once.
    void RunAndSend(const DecoderRun& run)
    {
        if (run.overTcp) {
            ASSERT_EQ(StartTcp(run.protocol, m_window.Handle()), 0);
            m_peer.Send(run.bytes);
        } else {
            ASSERT_EQ(StartSerial(run.protocol, true, m_window.Handle()), 0);
            m_decoder->Send(run.bytes);
        }
    }

    plat::MessageRecorder m_window;
};

TEST_P(LocaleEngineTest, RecordsAreTheSameAsInTheCLocale)
{
    if (!m_locale.Active())
        GTEST_SKIP() << m_locale.Why();
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << GetParam().locale << " has no decimal comma";

    const DecoderRun& run = GetParam().run;
    RunAndSend(run);
    EXPECT_EQ(m_tx.ReceiveRecords(rig::CountEtx(run.records)), run.records);
    m_engine.Stop();
    EXPECT_EQ(m_tx.Receive(), run.records);
}

// Transponder 1001 passes at 2.500 s and again at 12.770 s: lap 0:10.2700. With the time
// read in the user's locale the fraction was lost and the display showed 0:10.0000.
const std::string kLap = Record(1001, "0000000") + Record(1001, "0102700");
const std::string kTranx25Example = Tranx25("1001", "2.500") + Tranx25("1001", "12.770");
const std::string kTranx2Example = Tranx2("0003E9", "000009C4") + Tranx2("0003E9", "000031E2");

/// Time texts the decoder may send, each read as atof reads it in the C locale: blanks,
/// sign, exponent and the hexadecimal form are taken, a comma ends the number. Each
/// transponder passes at 0.0 s first, so its lap is the time read.
const struct {
    const char* text;
    const char* lap;
} kTimeTexts[] = {
    {" 121.250", "2012500"}, {"\v\f+121.25", "2012500"}, {"1.2125e2", "2012500"}, {"12125E-2", "2012500"},
    {"0x79.4p0", "2012500"}, {"121.25xyz", "2012500"},   {"121,250", "2010000"},  {".75", "0007500"},
};

DecoderRun TimeTextRun()
{
    DecoderRun run{"Tranx25TimeTexts", ProtocolType::Tranx25, false, "", ""};
    unsigned transponder = 100;
    for (const auto& t : kTimeTexts) {
        ++transponder;
        run.bytes += Tranx25(std::to_string(transponder), "0.0") + Tranx25(std::to_string(transponder), t.text);
        run.records += Record(transponder, "0000000") + Record(transponder, t.lap);
    }
    return run;
}

std::vector<LocaleRun> LocaleRuns()
{
    const DecoderRun runs[] = {
        {"Tranx25Serial", ProtocolType::Tranx25, false, kTranx25Example, kLap},
        {"Tranx25Tcp", ProtocolType::Tranx25, true, kTranx25Example, kLap},
        {"Tranx2Serial", ProtocolType::Tranx2, false, kTranx2Example, kLap},
        {"Tranx2Tcp", ProtocolType::Tranx2, true, kTranx2Example, kLap},
        TimeTextRun(),
    };
    std::vector<LocaleRun> all;
    for (const char* locale : testlocale::kCommaLocales)
        for (const DecoderRun& run : runs)
            all.push_back({locale, run});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Users, LocaleEngineTest, ::testing::ValuesIn(LocaleRuns()),
                         [](const ::testing::TestParamInfo<LocaleRun>& info) {
                             return LocaleTestName(info.param.locale) + "_" + info.param.run.name;
                         });

// ---- the lap text ----------------------------------------------------------------------

class LocaleLapText : public ::testing::TestWithParam<const char*> {};

// The lap text rounds its fraction as "%.3f" does; the result must not depend on the
// locale that printf sees.
TEST_P(LocaleLapText, IsTheSameAsInTheCLocale)
{
    std::vector<double> laps = {0.0,   0.0004, 0.0005, 0.0006, 0.0625,   59.999, 59.9995,
                                61.25, 75.043, 600.5,  3600.0, 119.9999, 10.27,  -1.5};
    std::mt19937_64 random(20261216);
    std::uniform_real_distribution<double> spread(0.0, 7200.0);
    for (int i = 0; i < 2000; ++i)
        laps.push_back(spread(random));
    std::vector<std::string> inC;
    for (double lap : laps)
        inC.push_back(BuildLapRecord(1234, lap));

    testlocale::ScopedProcessLocale locale(GetParam());
    if (!locale.Active())
        GTEST_SKIP() << locale.Why();
    for (std::size_t i = 0; i < laps.size(); ++i)
        EXPECT_EQ(BuildLapRecord(1234, laps[i]), inC[i]) << "lap " << laps[i];
    EXPECT_EQ(BuildLapRecord(1234, 61.25), "\x02"
                                           "00012341012500\x03");
    EXPECT_EQ(BuildLapRecord(1001, 12.770 - 2.5), "\x02"
                                                  "00010010102700\x03");
}

INSTANTIATE_TEST_SUITE_P(Users, LocaleLapText, ::testing::ValuesIn(testlocale::kCommaLocales),
                         [](const ::testing::TestParamInfo<const char*>& info) { return LocaleTestName(info.param); });

}  // namespace
