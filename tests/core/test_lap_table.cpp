#include "core/run/lap_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "locale_rig.h"

namespace {

constexpr double kTolerance = 1e-9;

/// Transponder numbers above 2147483647 reach the table as the decoder's 32 bits read as int.
int FromUnsigned(unsigned int transponder)
{
    return static_cast<int>(transponder);
}

class LapTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db.Open(":memory:");
        CreateLapTable(m_db);
    }

    double Number(const std::string& sql)
    {
        SqlQuery q = m_db.Query(sql.c_str());
        EXPECT_FALSE(q.Eof()) << sql;
        return q.Eof() ? std::nan("") : q.GetDouble(0);
    }

    /// The table holds exactly these transponders, one row each, with these times as numbers.
    void ExpectRows(const std::map<int, double>& rows)
    {
        EXPECT_EQ(Number("SELECT count(*) FROM cross"), static_cast<double>(rows.size()));
        EXPECT_EQ(Number("SELECT count(*) FROM cross WHERE typeof(Time) NOT IN ('integer', 'real')"), 0.0);
        EXPECT_EQ(Number("SELECT count(*) FROM cross WHERE typeof(TxID) <> 'integer'"), 0.0);
        for (const auto& [tx, time] : rows) {
            const std::string where = " FROM cross WHERE TxID=" + std::to_string(tx);
            EXPECT_EQ(Number("SELECT count(*)" + where), 1.0) << "transponder " << tx;
            EXPECT_NEAR(Number("SELECT Time" + where), time, kTolerance) << "transponder " << tx;
        }
    }

    SqlDatabase m_db;
};

// ---------------------------------------------------------------------------
// Runs of passings

struct Passing {
    int transponder;
    double seconds;
    double lap;
};

struct RunCase {
    const char* name;
    std::vector<Passing> passings;
    std::map<int, double> rows;  ///< the table afterwards
};
void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.name;
}

class LapRunTest : public LapTableTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(LapRunTest, LapsAndStoredTimes)
{
    for (const Passing& p : GetParam().passings) {
        EXPECT_NEAR(RecordPassing(m_db, p.transponder, p.seconds), p.lap, kTolerance)
            << "transponder " << p.transponder << " at " << p.seconds;
    }
    ExpectRows(GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LapRunTest,
    ::testing::Values(
        RunCase{"FirstPassingThenLap", {{1234, 60.0, 0.0}, {1234, 121.25, 61.25}}, {{1234, 121.25}}},
        RunCase{"SeveralTransponders",
                {{1234, 60.0, 0.0},
                 {7, 61.5, 0.0},
                 {1234, 121.25, 61.25},
                 {999999, 62.0, 0.0},
                 {7, 100.0, 38.5},
                 {7, 130.0, 30.0},
                 {1234, 180.0, 58.75}},
                {{7, 130.0}, {1234, 180.0}, {999999, 62.0}}},
        // A decoder reset sends times earlier than the stored one.
        RunCase{"NegativeLap", {{42, 3600.0, 0.0}, {42, 12.5, -3587.5}, {42, 40.0, 27.5}}, {{42, 40.0}}},
        // Stored with four decimals; the lap uses the exact new time against the rounded old.
        RunCase{"FourDecimalRounding", {{5, 10.12346, 0.0}, {5, 20.0, 9.8765}, {5, 30.00004, 10.00004}}, {{5, 30.0}}},
        RunCase{"TransponderAboveInt32",
                {{FromUnsigned(3000000000u), 1.5, 0.0},
                 {FromUnsigned(4294967295u), 2.0, 0.0},
                 {1, 2.25, 0.0},
                 {FromUnsigned(3000000000u), 4.0, 2.5},
                 {FromUnsigned(4294967295u), 5.0, 3.0},
                 {1, 6.0, 3.75}},
                {{-1294967296, 4.0}, {-1, 5.0}, {1, 6.0}}},
        RunCase{"ExtremeTransponders",
                {{std::numeric_limits<int>::min(), 1.0, 0.0},
                 {std::numeric_limits<int>::max(), 2.0, 0.0},
                 {0, 3.0, 0.0},
                 {std::numeric_limits<int>::min(), 11.0, 10.0},
                 {std::numeric_limits<int>::max(), 22.0, 20.0},
                 {0, 33.0, 30.0}},
                {{std::numeric_limits<int>::min(), 11.0}, {std::numeric_limits<int>::max(), 22.0}, {0, 33.0}}},
        RunCase{"LargeTimes",
                {{3, 86399.99996, 0.0}, {3, 1e12 + 0.5, 1e12 + 0.5 - 86400.0}, {3, 1e12 + 60.5, 60.0}},
                {{3, 1e12 + 60.5}}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// With a minimum lap: a lap at least 0 and below it is short and leaves the stored time,
// so the next lap counts from the passing before the short one; a first passing and a
// negative lap never are. Minimum 0 is no minimum.
TEST_F(LapTableTest, ShortLapsLeaveTheStoredTime)
{
    const struct {
        const char* name;
        int minimumMs;
        struct {
            int transponder;
            double seconds;
            double lap;
            bool isShort;
        } passings[4];
        std::map<int, double> rows;
    } cases[] = {
        {"doubled detection", 1000, {{5, 10.0, 0.0, false}, {5, 10.2, 0.2, true}, {5, 20.0, 10.0, false}}, {{5, 20.0}}},
        {"the very same time", 1000, {{5, 10.0, 0.0, false}, {5, 10.0, 0.0, true}}, {{5, 10.0}}},
        {"exactly the minimum", 1000, {{5, 10.0, 0.0, false}, {5, 11.0, 1.0, false}}, {{5, 11.0}}},
        {"just below it", 1000, {{5, 10.0, 0.0, false}, {5, 10.9999, 0.9999, true}}, {{5, 10.0}}},
        // The table keeps tenths of a millisecond: below that the lap is the minimum.
        {"a hair below it", 1000, {{5, 10.0, 0.0, false}, {5, 10.99996, 0.99996, false}}, {{5, 11.0}}},
        {"negative lap", 1000, {{5, 100.0, 0.0, false}, {5, 99.5, -0.5, false}, {5, 99.7, 0.2, true}}, {{5, 99.5}}},
        {"other transponders",
         1000,
         {{5, 10.0, 0.0, false}, {6, 10.1, 0.0, false}, {5, 10.5, 0.5, true}},
         {{5, 10.0}, {6, 10.1}}},
        {"any lap above it", 1000, {{5, 0.0, 0.0, false}, {5, 1e300, 1e300, false}}, {{5, 1e300}}},
        {"no minimum", 0, {{5, 10.0, 0.0, false}, {5, 10.0, 0.0, false}, {5, 10.2, 0.2, false}}, {{5, 10.2}}},
        {"an hour",
         3600000,
         {{5, 0.0, 0.0, false}, {5, 3599.9, 3599.9, true}, {5, 3600.0, 3600.0, false}},
         {{5, 3600.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLapTable(m_db);
        for (const auto& p : c.passings) {
            if (p.transponder == 0)
                break;
            bool isShort = !p.isShort;
            EXPECT_NEAR(RecordPassing(m_db, p.transponder, p.seconds, c.minimumMs, &isShort), p.lap,
                        kTolerance * std::fmax(1.0, std::fabs(p.lap)))
                << "at " << p.seconds;
            EXPECT_EQ(isShort, p.isShort) << "at " << p.seconds;
        }
        ExpectRows(c.rows);
    }
}

TEST_F(LapTableTest, ClearedTableStartsEveryTransponderAgain)
{
    RecordPassing(m_db, 1234, 60.0);
    RecordPassing(m_db, 7, 61.0);
    RecordPassing(m_db, 1234, 121.25);

    ClearLapTable(m_db);
    ExpectRows({});

    EXPECT_EQ(RecordPassing(m_db, 1234, 5.0), 0.0);
    EXPECT_EQ(RecordPassing(m_db, 7, 6.0), 0.0);
    EXPECT_NEAR(RecordPassing(m_db, 1234, 65.0), 60.0, kTolerance);
    ExpectRows({{1234, 65.0}, {7, 6.0}});
}

TEST_F(LapTableTest, StoredTimeMatchesPrintfFourDecimals)
{
    // Ties and near-ties in binary, and a spread of ordinary times, against the C library.
    std::vector<double> times = {0.00005, 1.03125, 2.00005, 10.12346, 0.99995, 123456.78905, 1e15 + 0.125};
    std::mt19937_64 random(20240607);
    std::uniform_real_distribution<double> spread(0.0, 100000.0);
    for (int i = 0; i < 500; ++i) {
        times.push_back(spread(random));
    }

    int transponder = 0;
    for (const double t : times) {
        char text[64];
        std::snprintf(text, sizeof text, "%.4f", t);
        RecordPassing(m_db, ++transponder, t);
        EXPECT_EQ(Number("SELECT Time FROM cross WHERE TxID=" + std::to_string(transponder)),
                  std::strtod(text, nullptr))
            << "time " << text;
    }
}

class LapTableLocaleTest : public LapTableTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LapTableLocaleTest, DecimalCommaLocaleDoesNotReachTheStatements)
{
    testlocale::ScopedProcessLocale locale(GetParam());
    if (!locale.Active()) {
        GTEST_SKIP() << locale.Why();
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << GetParam();

    EXPECT_EQ(RecordPassing(m_db, 5, 10.12346), 0.0);
    EXPECT_NEAR(RecordPassing(m_db, 5, 20.5), 10.3765, kTolerance);
    EXPECT_NEAR(RecordPassing(m_db, 5, 21.75), 1.25, kTolerance);
    ExpectRows({{5, 21.75}});
}

INSTANTIATE_TEST_SUITE_P(Users, LapTableLocaleTest, ::testing::ValuesIn(testlocale::kCommaLocales),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// ---------------------------------------------------------------------------
// Failures: the passing is refused with CppSQLite3Exception and the table keeps what it had

struct FailureCase {
    const char* name;
    const char* sabotage;  ///< SQL run before the failing passing, or null
    int transponder;
    double seconds;
};
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class LapFailureTest : public LapTableTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LapFailureTest, RaisesAndLeavesTheRowAsItWas)
{
    const FailureCase& c = GetParam();
    RecordPassing(m_db, 1234, 60.0);
    if (c.sabotage) {
        m_db.Execute(c.sabotage);
    }

    EXPECT_THROW(RecordPassing(m_db, c.transponder, c.seconds), CppSQLite3Exception);
    ExpectRows({{1234, 60.0}});

    // Once the fault is gone the next passing still measures from the kept time.
    m_db.Execute("DROP TRIGGER IF EXISTS refuse");
    EXPECT_NEAR(RecordPassing(m_db, 1234, 121.25), 61.25, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LapFailureTest,
    ::testing::Values(
        FailureCase{"UpdateRefused",
                    "CREATE TRIGGER refuse BEFORE UPDATE ON cross BEGIN SELECT RAISE(ABORT, 'refused'); END", 1234,
                    90.0},
        FailureCase{"InsertRefused",
                    "CREATE TRIGGER refuse BEFORE INSERT ON cross BEGIN SELECT RAISE(ABORT, 'refused'); END", 77, 90.0},
        FailureCase{"NotANumber", nullptr, 1234, std::numeric_limits<double>::quiet_NaN()},
        FailureCase{"NotANumberFirstPassing", nullptr, 77, std::numeric_limits<double>::quiet_NaN()},
        FailureCase{"PlusInfinity", nullptr, 1234, std::numeric_limits<double>::infinity()},
        FailureCase{"MinusInfinity", nullptr, 77, -std::numeric_limits<double>::infinity()}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(LapTableTest, DroppedTableRaisesFromEveryOperation)
{
    RecordPassing(m_db, 1234, 60.0);
    m_db.Execute("DROP TABLE cross");
    EXPECT_THROW(RecordPassing(m_db, 1234, 90.0), CppSQLite3Exception);
    EXPECT_THROW(ClearLapTable(m_db), CppSQLite3Exception);

    CreateLapTable(m_db);
    EXPECT_THROW(CreateLapTable(m_db), CppSQLite3Exception);
    EXPECT_EQ(RecordPassing(m_db, 1234, 90.0), 0.0);
}

// The table as it was always made, beside an index of its transponders, so that each
// passing's lookup is a search rather than a scan of the whole field.
TEST_F(LapTableTest, TheTableKeepsItsStatementBesideAnIndexOfItsTransponders)
{
    EXPECT_EQ(Number("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='cross' AND "
                     "sql='CREATE TABLE cross (Time decimal(10.4), TxID int(7))'"),
              1.0);
    EXPECT_EQ(Number("SELECT count(*) FROM sqlite_master WHERE type='index' AND tbl_name='cross'"), 1.0);
    EXPECT_EQ(Number("SELECT count(*) FROM pragma_index_info((SELECT name FROM sqlite_master WHERE "
                     "type='index' AND tbl_name='cross')) WHERE name='TxID'"),
              1.0);
    for (int tx = 0; tx < 200; ++tx)
        RecordPassing(m_db, tx, 10.0 + tx);
    EXPECT_EQ(RecordPassing(m_db, 150, 200.0), 200.0 - 160.0);
    EXPECT_EQ(Number("SELECT count(*) FROM cross"), 200.0);
}

TEST(LapTableClosed, OperationsOnAClosedDatabaseRaise)
{
    SqlDatabase db;
    EXPECT_THROW(CreateLapTable(db), CppSQLite3Exception);
    EXPECT_THROW(ClearLapTable(db), CppSQLite3Exception);
    EXPECT_THROW(RecordPassing(db, 1, 1.0), CppSQLite3Exception);
}

}  // namespace
