#include "store/sql_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <system_error>

namespace {

/// Runs `action`, which must throw CppSQLite3Exception, and checks code and message.
void ExpectSqlError(const std::function<void()>& action, int code, const std::string& message)
{
    try {
        action();
        ADD_FAILURE() << "no CppSQLite3Exception, expected " << message;
    } catch (const CppSQLite3Exception& e) {
        EXPECT_EQ(e.Code(), code);
        EXPECT_STREQ(e.Message(), message.c_str());
    }
}

/// A fresh directory for tests that need a database file; removed with its contents.
class TempDir {
public:
    TempDir()
    {
        namespace fs = std::filesystem;
        std::random_device random;
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const fs::path path = fs::temp_directory_path() / ("vavi_store_" + std::to_string(random()));
            std::error_code error;
            if (fs::create_directory(path, error))
                m_path = path.string();
        }
        EXPECT_FALSE(m_path.empty());
    }
    ~TempDir()
    {
        std::error_code error;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, error);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// ---------------------------------------------------------------------------
// Exception

struct CodeNameCase {
    int code;
    const char* name;
};
void PrintTo(const CodeNameCase& c, std::ostream* os)
{
    *os << c.code;
}

class CodeNameTest : public ::testing::TestWithParam<CodeNameCase> {};

TEST_P(CodeNameTest, NamesTheCodeInTheMessage)
{
    const CodeNameCase& c = GetParam();
    EXPECT_STREQ(CppSQLite3Exception::CodeName(c.code), c.name);

    const CppSQLite3Exception e(c.code, "detail");
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_EQ(std::string(e.Message()), std::string(c.name) + "[" + std::to_string(c.code) + "]: detail");
}

INSTANTIATE_TEST_SUITE_P(
    AllCodes, CodeNameTest,
    ::testing::Values(
        CodeNameCase{0, "SQLITE_OK"}, CodeNameCase{1, "SQLITE_ERROR"}, CodeNameCase{2, "SQLITE_INTERNAL"},
        CodeNameCase{3, "SQLITE_PERM"}, CodeNameCase{4, "SQLITE_ABORT"}, CodeNameCase{5, "SQLITE_BUSY"},
        CodeNameCase{6, "SQLITE_LOCKED"}, CodeNameCase{7, "SQLITE_NOMEM"}, CodeNameCase{8, "SQLITE_READONLY"},
        CodeNameCase{9, "SQLITE_INTERRUPT"}, CodeNameCase{10, "SQLITE_IOERR"}, CodeNameCase{11, "SQLITE_CORRUPT"},
        CodeNameCase{12, "SQLITE_NOTFOUND"}, CodeNameCase{13, "SQLITE_FULL"}, CodeNameCase{14, "SQLITE_CANTOPEN"},
        CodeNameCase{15, "SQLITE_PROTOCOL"}, CodeNameCase{16, "SQLITE_EMPTY"}, CodeNameCase{17, "SQLITE_SCHEMA"},
        CodeNameCase{18, "SQLITE_TOOBIG"}, CodeNameCase{19, "SQLITE_CONSTRAINT"}, CodeNameCase{20, "SQLITE_MISMATCH"},
        CodeNameCase{21, "SQLITE_MISUSE"}, CodeNameCase{22, "SQLITE_NOLFS"}, CodeNameCase{23, "SQLITE_AUTH"},
        CodeNameCase{24, "SQLITE_FORMAT"}, CodeNameCase{25, "SQLITE_RANGE"}, CodeNameCase{100, "SQLITE_ROW"},
        CodeNameCase{101, "SQLITE_DONE"}, CodeNameCase{1000, "CPPSQLITE_ERROR"},
        // SQLite knows 26 (SQLITE_NOTADB) and more, this layer does not.
        CodeNameCase{26, "UNKNOWN_ERROR"}, CodeNameCase{27, "UNKNOWN_ERROR"}, CodeNameCase{-1, "UNKNOWN_ERROR"},
        CodeNameCase{99, "UNKNOWN_ERROR"}, CodeNameCase{102, "UNKNOWN_ERROR"}, CodeNameCase{999, "UNKNOWN_ERROR"},
        CodeNameCase{1001, "UNKNOWN_ERROR"}, CodeNameCase{266, "UNKNOWN_ERROR"}));

TEST(SqlException, NullDetailGivesEmptyText)
{
    const CppSQLite3Exception e(SQLITE_ERROR, static_cast<const char*>(nullptr));
    EXPECT_STREQ(e.Message(), "SQLITE_ERROR[1]: ");
}

TEST(SqlException, ReleasesOwnedDetailAndCopiesIndependently)
{
    // Run under AddressSanitizer, a detail that is not released, or released twice, shows.
    char* detail = sqlite3_mprintf("no such table: %s", "cross");
    auto original = std::make_unique<CppSQLite3Exception>(SQLITE_ERROR, detail, true);
    const CppSQLite3Exception copy(*original);
    EXPECT_NE(copy.Message(), original->Message());
    original.reset();
    EXPECT_EQ(copy.Code(), SQLITE_ERROR);
    EXPECT_STREQ(copy.Message(), "SQLITE_ERROR[1]: no such table: cross");
}

TEST(SqlException, CaughtByReferenceAfterThrowByValue)
{
    try {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open");
    } catch (const CppSQLite3Exception& e) {
        EXPECT_STREQ(e.Message(), "CPPSQLITE_ERROR[1000]: Database not open");
    }
}

// ---------------------------------------------------------------------------
// Checks made by the layer itself

struct LayerCheckCase {
    const char* name;
    std::function<void(SqlDatabase& open, SqlDatabase& closed)> action;
    const char* message;
};
void PrintTo(const LayerCheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class LayerCheckTest : public ::testing::TestWithParam<LayerCheckCase> {};

TEST_P(LayerCheckTest, RaisesCode1000)
{
    SqlDatabase open;
    open.Open(":memory:");
    SqlDatabase closed;
    ExpectSqlError([&] { GetParam().action(open, closed); }, CPPSQLITE_ERROR, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayerCheckTest,
    ::testing::Values(
        LayerCheckCase{"ExecuteBeforeOpen", [](SqlDatabase&, SqlDatabase& db) { db.Execute("SELECT 1"); },
                       "CPPSQLITE_ERROR[1000]: Database not open"},
        LayerCheckCase{"QueryBeforeOpen", [](SqlDatabase&, SqlDatabase& db) { db.Query("SELECT 1"); },
                       "CPPSQLITE_ERROR[1000]: Database not open"},
        LayerCheckCase{"ExecuteAfterClose",
                       [](SqlDatabase& db, SqlDatabase&) {
                           db.Close();
                           db.Execute("SELECT 1");
                       },
                       "CPPSQLITE_ERROR[1000]: Database not open"},
        LayerCheckCase{"EofOnDefaultCursor", [](SqlDatabase&, SqlDatabase&) { SqlQuery().Eof(); },
                       "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer"},
        LayerCheckCase{"GetDoubleOnDefaultCursor", [](SqlDatabase&, SqlDatabase&) { SqlQuery().GetDouble(0); },
                       "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer"},
        LayerCheckCase{"EofAfterFinalize",
                       [](SqlDatabase& db, SqlDatabase&) {
                           SqlQuery q = db.Query("SELECT 1");
                           q.Finalize();
                           q.Eof();
                       },
                       "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer"},
        LayerCheckCase{"ColumnMinusOne", [](SqlDatabase& db, SqlDatabase&) { db.Query("SELECT 1, 2").ColumnType(-1); },
                       "CPPSQLITE_ERROR[1000]: Invalid field index requested"},
        LayerCheckCase{"ColumnEqualToCount",
                       [](SqlDatabase& db, SqlDatabase&) { db.Query("SELECT 1, 2").ColumnType(2); },
                       "CPPSQLITE_ERROR[1000]: Invalid field index requested"},
        LayerCheckCase{"GetDoubleOutOfRange", [](SqlDatabase& db, SqlDatabase&) { db.Query("SELECT 1").GetDouble(1); },
                       "CPPSQLITE_ERROR[1000]: Invalid field index requested"}),
    [](const ::testing::TestParamInfo<LayerCheckCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failures reported by SQLite

struct SqliteFailureCase {
    const char* name;
    std::function<void(SqlDatabase&)> action;
    int code;
    const char* message;
};
void PrintTo(const SqliteFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class SqliteFailureTest : public ::testing::TestWithParam<SqliteFailureCase> {};

TEST_P(SqliteFailureTest, RaisesSqliteCodeAndText)
{
    SqlDatabase db;
    db.Open(":memory:");
    db.Execute("CREATE TABLE t (a int NOT NULL)");
    ExpectSqlError([&] { GetParam().action(db); }, GetParam().code, GetParam().message);
    // The connection stays usable after any of these.
    EXPECT_EQ(db.Execute("INSERT INTO t VALUES(1)"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SqliteFailureTest,
    ::testing::Values(SqliteFailureCase{"ExecuteSyntax", [](SqlDatabase& db) { db.Execute("SELEC 1"); }, 1,
                                        "SQLITE_ERROR[1]: near \"SELEC\": syntax error"},
                      SqliteFailureCase{"ExecuteConstraint",
                                        [](SqlDatabase& db) { db.Execute("INSERT INTO t VALUES(NULL)"); }, 19,
                                        "SQLITE_CONSTRAINT[19]: NOT NULL constraint failed: t.a"},
                      // A failed prepare carries no detail text.
                      SqliteFailureCase{"QueryPrepare", [](SqlDatabase& db) { db.Query("SELECT * FROM missing"); }, 1,
                                        "SQLITE_ERROR[1]: "},
                      // The legacy step says only SQLITE_ERROR; the code comes from finalize.
                      SqliteFailureCase{"QueryStep", [](SqlDatabase& db) { db.Query("INSERT INTO t VALUES(NULL)"); },
                                        19, "SQLITE_CONSTRAINT[19]: NOT NULL constraint failed: t.a"}),
    [](const ::testing::TestParamInfo<SqliteFailureCase>& info) { return std::string(info.param.name); });

TEST(SqlDatabaseOpen, FailedOpenRaisesAndCloseReleasesTheHandle)
{
    TempDir dir;
    SqlDatabase db;
    const std::string path = dir.Path() + "/missing/db.sqlite";
    ExpectSqlError([&] { db.Open(path.c_str()); }, SQLITE_CANTOPEN,
                   "SQLITE_CANTOPEN[14]: unable to open database file");
    db.Close();
    EXPECT_FALSE(db.IsOpen());
    ExpectSqlError([&] { db.Execute("SELECT 1"); }, CPPSQLITE_ERROR, "CPPSQLITE_ERROR[1000]: Database not open");
}

TEST(SqlDatabaseOpen, ReopenGivesAFreshConnection)
{
    SqlDatabase db;
    db.Open(":memory:");
    db.Execute("CREATE TABLE t (a int)");
    db.Open(":memory:");
    EXPECT_EQ(db.Execute("CREATE TABLE t (a int)"), 0);
    db.Close();
    db.Close();
    EXPECT_FALSE(db.IsOpen());
}

TEST(SqlDatabaseOpen, BusyTimeoutSetBeforeOpenIsApplied)
{
    TempDir dir;
    const std::string path = dir.Path() + "/shared.sqlite";

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE t (a int); BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    SqlDatabase db;
    db.SetBusyTimeout(300);
    db.Open(path.c_str());
    const auto start = std::chrono::steady_clock::now();
    ExpectSqlError([&] { db.Execute("INSERT INTO t VALUES(1)"); }, SQLITE_BUSY, "SQLITE_BUSY[5]: database is locked");
    // With no timeout SQLite gives up at once; a lower bound is enough to see it waited.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

    sqlite3_close(other);
}

// ---------------------------------------------------------------------------
// Results

TEST(SqlDatabaseExecute, ReturnsRowsChangedByThatStatement)
{
    SqlDatabase db;
    db.Open(":memory:");
    db.Execute("CREATE TABLE t (a int, b int)");
    EXPECT_EQ(db.Execute("INSERT INTO t VALUES(1, 0), (2, 0), (3, 0)"), 3);
    EXPECT_EQ(db.Execute("UPDATE t SET b=1 WHERE a>=2"), 2);
    EXPECT_EQ(db.Execute("UPDATE t SET b=1 WHERE a=42"), 0);
    EXPECT_EQ(db.Execute("DELETE FROM t WHERE a=42"), 0);
    EXPECT_EQ(db.Execute("DELETE FROM t;"), 3);
}

struct GetDoubleCase {
    const char* sql;
    int type;
    double expected;
};
void PrintTo(const GetDoubleCase& c, std::ostream* os)
{
    *os << c.sql;
}

class GetDoubleTest : public ::testing::TestWithParam<GetDoubleCase> {};

TEST_P(GetDoubleTest, ReadsFirstColumnOfFirstRow)
{
    SqlDatabase db;
    db.Open(":memory:");
    SqlQuery q = db.Query(GetParam().sql);
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.ColumnType(0), GetParam().type);
    EXPECT_DOUBLE_EQ(q.GetDouble(0, -7.5), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, GetDoubleTest,
                         ::testing::Values(GetDoubleCase{"SELECT 121.25", SQLITE_FLOAT, 121.25},
                                           GetDoubleCase{"SELECT -2147483648", SQLITE_INTEGER, -2147483648.0},
                                           GetDoubleCase{"SELECT '10.1235'", SQLITE_TEXT, 10.1235},
                                           GetDoubleCase{"SELECT NULL", SQLITE_NULL, -7.5},
                                           GetDoubleCase{"SELECT 3 UNION ALL SELECT 4", SQLITE_INTEGER, 3.0}));

TEST(SqlDatabaseQuery, NoRowGivesEof)
{
    SqlDatabase db;
    db.Open(":memory:");
    db.Execute("CREATE TABLE t (a int)");
    SqlQuery q = db.Query("SELECT a FROM t WHERE a=1");
    EXPECT_TRUE(q.Eof());
}

// ---------------------------------------------------------------------------
// Statement ownership

/// Statements alive on the connection, seen through SQLite's sqlite_stmt table.
int LiveStatements(SqlDatabase& db)
{
    SqlQuery q = db.Query("SELECT count(*) FROM sqlite_stmt");
    return static_cast<int>(q.GetDouble(0)) - 1;  // the counting statement itself
}

bool HasStatementTable(SqlDatabase& db)
{
    try {
        LiveStatements(db);
        return true;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
}

/// A table with rows, and a way to see whether a statement is still pending: SQLite
/// refuses to drop any table while a statement on the connection is reading.
class CursorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db.Open(":memory:");
        m_db.Execute("CREATE TABLE t (a int); INSERT INTO t VALUES(1), (2)");
        for (int i = 0; i < kProbes; ++i) {
            m_db.Execute(("CREATE TABLE probe" + std::to_string(i) + " (a int)").c_str());
        }
    }
    bool StatementPending()
    {
        if (m_nextProbe >= kProbes) {
            ADD_FAILURE() << "out of probe tables";
            return false;
        }
        try {
            m_db.Execute(("DROP TABLE probe" + std::to_string(m_nextProbe)).c_str());
            ++m_nextProbe;
            return false;
        } catch (const CppSQLite3Exception& e) {
            EXPECT_STREQ(e.Message(), "SQLITE_LOCKED[6]: database table is locked");
            return true;
        }
    }

    static constexpr int kProbes = 8;
    int m_nextProbe = 0;
    SqlDatabase m_db;
};

TEST_F(CursorTest, AssignmentMovesTheStatementAndItIsFinalizedOnce)
{
    {
        SqlQuery target;
        {
            SqlQuery source = m_db.Query("SELECT a FROM t");
            ASSERT_TRUE(StatementPending());
            target = std::move(source);
            // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from cursor is what this case reads
            ExpectSqlError([&] { source.Eof(); }, CPPSQLITE_ERROR,
                           "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
        }
        // The source is gone and finalized nothing: the target still reads.
        EXPECT_TRUE(StatementPending());
        EXPECT_FALSE(target.Eof());
        EXPECT_DOUBLE_EQ(target.GetDouble(0), 1.0);
    }
    EXPECT_FALSE(StatementPending());
}

TEST_F(CursorTest, AssignmentFinalizesTheStatementItHeld)
{
    SqlQuery q = m_db.Query("SELECT a FROM t");
    ASSERT_TRUE(StatementPending());
    q = m_db.Query("SELECT 5");
    EXPECT_FALSE(StatementPending());
    EXPECT_DOUBLE_EQ(q.GetDouble(0), 5.0);
}

TEST_F(CursorTest, MoveConstructionTakesTheStatement)
{
    SqlQuery source = m_db.Query("SELECT a FROM t");
    {
        SqlQuery taken(std::move(source));
        EXPECT_DOUBLE_EQ(taken.GetDouble(0), 1.0);
    }
    EXPECT_FALSE(StatementPending());
    EXPECT_THROW(source.Eof(), CppSQLite3Exception);  // NOLINT(bugprone-use-after-move): the moved-from one
}

TEST_F(CursorTest, ExplicitFinalizeLeavesNothingForTheDestructor)
{
    SqlQuery q = m_db.Query("SELECT a FROM t");
    q.Finalize();
    EXPECT_FALSE(StatementPending());
    q.Finalize();
}

TEST_F(CursorTest, NoRowCursorStillFinalizesItsStatement)
{
    if (!HasStatementTable(m_db)) {
        GTEST_SKIP() << "this SQLite has no sqlite_stmt table";
    }
    ASSERT_EQ(LiveStatements(m_db), 0);
    {
        SqlQuery q = m_db.Query("SELECT a FROM t WHERE a=42");
        EXPECT_TRUE(q.Eof());
        EXPECT_EQ(LiveStatements(m_db), 1);
        SqlQuery other;
        other = std::move(q);
        EXPECT_EQ(LiveStatements(m_db), 1);
    }
    EXPECT_EQ(LiveStatements(m_db), 0);
}

TEST(SqlQueryOwnership, CursorFinalizesOnlyAStatementItOwns)
{
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &connection), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare(connection, "SELECT 1, 2, 3", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);

    {
        SqlQuery borrowed(connection, stmt, false, false);
        EXPECT_FALSE(borrowed.Eof());
        EXPECT_EQ(borrowed.ColumnType(2), SQLITE_INTEGER);
        borrowed.Finalize();
        EXPECT_FALSE(borrowed.Eof());
    }
    EXPECT_EQ(sqlite3_next_stmt(connection, nullptr), stmt);

    {
        SqlQuery owner(connection, stmt, false, true);
    }
    EXPECT_EQ(sqlite3_next_stmt(connection, nullptr), nullptr);
    EXPECT_EQ(sqlite3_close(connection), SQLITE_OK);
}

}  // namespace
