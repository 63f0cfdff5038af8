#pragma once
// A thin object layer over the SQLite C API: one connection, a cursor on the first
// result row of one statement, and the exception every failure becomes.
//
// Threading contract: no lock. One connection may be used by several threads in turn,
// never at the same time.

struct sqlite3;
struct sqlite3_stmt;

/// Code for errors found by this layer itself.
constexpr int CPPSQLITE_ERROR = 1000;

/// Every SQL failure. Thrown by value, caught by reference. The message reads
/// "<code name>[<code>]: <detail>".
class CppSQLite3Exception {
public:
    /// `releaseDetail`: the detail was allocated by SQLite and is freed after formatting.
    CppSQLite3Exception(int code, char* detail, bool releaseDetail = false);
    CppSQLite3Exception(int code, const char* detail);
    CppSQLite3Exception(const CppSQLite3Exception& other);
    CppSQLite3Exception& operator=(const CppSQLite3Exception&) = delete;
    virtual ~CppSQLite3Exception();

    int Code() const { return m_code; }
    /// The formatted message; never null (an empty text when none was kept).
    const char* Message() const;
    /// "SQLITE_OK" ... "SQLITE_DONE", "CPPSQLITE_ERROR", or "UNKNOWN_ERROR".
    static const char* CodeName(int code);

private:
    int m_code;
    char* m_message;  ///< from sqlite3_mprintf, released with sqlite3_free
};

/// Cursor on the first row of one statement. Exactly one cursor owns a statement:
/// moving hands it over and leaves the source without one.
class SqlQuery {
public:
    SqlQuery() = default;
    SqlQuery(sqlite3* connection, sqlite3_stmt* stmt, bool eof, bool ownsStatement = true);
    SqlQuery(SqlQuery&& other) noexcept;
    /// Finalizes its own statement (swallowing failures), then takes the other's.
    SqlQuery& operator=(SqlQuery&& other) noexcept;
    SqlQuery(const SqlQuery&) = delete;
    SqlQuery& operator=(const SqlQuery&) = delete;
    /// Finalizes an owned statement; never throws.
    virtual ~SqlQuery();

    bool Eof() const;
    int ColumnType(int column) const;
    double GetDouble(int column, double nullValue = 0.0) const;
    void Finalize();

private:
    void CheckStatement() const;

    sqlite3* m_connection = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    bool m_eof = true;
    int m_columnCount = 0;
    bool m_ownsStatement = false;
};

/// One SQLite connection.
class SqlDatabase {
public:
    SqlDatabase() = default;
    SqlDatabase(const SqlDatabase&) = delete;
    SqlDatabase& operator=(const SqlDatabase&) = delete;
    /// Closes the connection; never throws.
    virtual ~SqlDatabase();

    void Open(const char* fileName);
    void Close();
    /// Runs SQL without rows; returns the number of rows changed.
    int Execute(const char* sql);
    /// Prepares (legacy sqlite3_prepare) and steps once.
    SqlQuery Query(const char* sql);
    void SetBusyTimeout(int ms);
    bool IsOpen() const { return m_connection != nullptr; }

private:
    void CheckConnection() const;
    sqlite3_stmt* Prepare(const char* sql);

    sqlite3* m_connection = nullptr;
    int m_busyTimeoutMs = 60000;
};
