#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/tx_monitor/lap_record_parser.h"
#include "tools/tx_monitor/monitor_options.h"

namespace {

std::string Record(const std::string& digits)
{
    return "\x02" + digits + "\x03";
}

struct StreamCase {
    const char* name;
    std::string stream;
    std::vector<std::string> lines;
};

const StreamCase kCases[] = {
    {"LapUnderTenMinutes",
     Record("0001234"
            "1012500"),
     {"transponder 0001234  lap 1:01.2500"}},
    {"FirstPassing",
     Record("0001234"
            "0000000"),
     {"transponder 0001234  lap 0:00.0000"}},
    {"TenMinuteLapIs17Bytes",
     Record("0001234"
            "10005000"),
     {"transponder 0001234  lap 10:00.5000"}},
    {"HourLap",
     Record("0777215"
            "60000000"),
     {"transponder 0777215  lap 60:00.0000"}},
    {"BackToBack",
     Record("0000001"
            "0599990")
         + Record("0000002"
                  "1150430"),
     {"transponder 0000001  lap 0:59.9990", "transponder 0000002  lap 1:15.0430"}},
    {"GarbageBetweenRecords",
     Record("0000001"
            "0599990")
         + "\r\n"
         + Record("0000002"
                  "1150430"),
     {"transponder 0000001  lap 0:59.9990", "MALFORMED: garbage between records: 0D 0A",
      "transponder 0000002  lap 1:15.0430"}},
    {"TrailingGarbage",
     Record("0000001"
            "0599990")
         + "zz",
     {"transponder 0000001  lap 0:59.9990", "MALFORMED: garbage between records: 7A 7A"}},
    {"MissingStx",
     "00012341012500\x03"
         + Record("0001234"
                  "1012500"),
     {"MALFORMED: missing STX: 30 30 30 31 32 33 34 31 30 31 32 35 30 30 03", "transponder 0001234  lap 1:01.2500"}},
    {"MissingEtxAtEnd",
     "\x02"
     "00012341012",
     {"MALFORMED: no ETX: 02 30 30 30 31 32 33 34 31 30 31 32"}},
    {"CutByNewStx",
     "\x02"
     "000123"
         + Record("0001234"
                  "1012500"),
     {"MALFORMED: record cut by a new STX: 02 30 30 30 31 32 33", "transponder 0001234  lap 1:01.2500"}},
    {"NonDigit",
     Record("00012a4"
            "1012500"),
     {"MALFORMED: non-digit in record: 02 30 30 30 31 32 61 34 31 30 31 32 35 30 30 03"}},
    {"NegativeNumberShowsAsNonDigit",
     Record("-000005"
            "0000000"),
     {"MALFORMED: non-digit in record: 02 2D 30 30 30 30 30 35 30 30 30 30 30 30 30 03"}},
    {"TooShort",
     Record("0001234"
            "012500"),
     {"MALFORMED: too short (13 digits, at least 14 needed): 02 30 30 30 31 32 33 34 30 31 32 35 30 30 03"}},
    {"FifthFractionDigit",
     Record("0001234"
            "05910000"),
     {"MALFORMED: minutes with a leading zero: 02 30 30 30 31 32 33 34 30 35 39 31 30 30 30 30 03"}},
    {"SecondsAbove59",
     Record("0001234"
            "0600000"),
     {"MALFORMED: seconds above 59: 02 30 30 30 31 32 33 34 30 36 30 30 30 30 30 03"}},
    {"TransponderNotReduced",
     Record("1234567"
            "1012500"),
     {"MALFORMED: transponder above 999999: 02 31 32 33 34 35 36 37 31 30 31 32 35 30 30 03"}},
    {"EndlessRecordIsCut",
     "\x02" + std::string(40, '1'),
     {"MALFORMED: too long without ETX: 02 " +
          [] {
              std::string hex;
              for (int i = 0; i < 31; ++i)
                  hex += i ? " 31" : "31";
              return hex;
          }(),
      "MALFORMED: garbage between records: 31 31 31 31 31 31 31 31 31"}},
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class LapRecordStream : public ::testing::TestWithParam<StreamCase> {};

std::vector<std::string> Texts(const std::vector<MonitorLine>& lines)
{
    std::vector<std::string> texts;
    for (const MonitorLine& line : lines)
        texts.push_back(line.text);
    return texts;
}

TEST_P(LapRecordStream, PrintsTheSameLinesWholeOrByteByByte)
{
    const StreamCase& c = GetParam();

    CLapRecordParser whole;
    std::vector<MonitorLine> lines;
    whole.Feed(c.stream.data(), c.stream.size(), lines);
    whole.Flush(lines);
    EXPECT_EQ(Texts(lines), c.lines);

    CLapRecordParser bytewise;
    lines.clear();
    for (char byte : c.stream)
        bytewise.Feed(&byte, 1, lines);
    bytewise.Flush(lines);
    EXPECT_EQ(Texts(lines), c.lines);
    EXPECT_FALSE(bytewise.HasPending());
}

INSTANTIATE_TEST_SUITE_P(Cases, LapRecordStream, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(LapRecordLine, RawAddsTheBytesOfAGoodRecordOnly)
{
    const MonitorLine good = ReadLapRecord(Record("0001234"
                                                  "1012500"));
    EXPECT_EQ(FormatMonitorLine(good, true),
              "transponder 0001234  lap 1:01.2500  [02 30 30 30 31 32 33 34 31 30 31 32 35 30 30 03]");
    const MonitorLine bad = ReadLapRecord(Record("x"));
    EXPECT_TRUE(bad.malformed);
    EXPECT_EQ(FormatMonitorLine(bad, true), bad.text);
}

TEST(MonitorOptions, ReadsAGoodCommandLineAndRefusesBadOnes)
{
    MonitorOptions options;
    std::string error;
    ASSERT_TRUE(ParseMonitorOptions({"--com", "12", "--ports-dir=/tmp/p", "--count", "3", "--raw", "--timeout", "2.5"},
                                    options, error))
        << error;
    EXPECT_EQ(options.comPort, 12);
    EXPECT_EQ(options.portsDir, "/tmp/p");
    EXPECT_EQ(options.count, 3);
    EXPECT_TRUE(options.raw);
    EXPECT_DOUBLE_EQ(options.timeoutSeconds, 2.5);

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--com", "256"}, {"--count", "-1"}, {"--timeout"}, {"--baud", "9600"}}) {
        MonitorOptions ignored;
        EXPECT_FALSE(ParseMonitorOptions(args, ignored, error)) << args[0];
    }
}

}  // namespace
