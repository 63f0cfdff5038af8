#include "store/sql_database.h"

#include <sqlite3.h>

// ---------------------------------------------------------------------------
// CppSQLite3Exception

CppSQLite3Exception::CppSQLite3Exception(int code, char* detail, bool releaseDetail)
    : m_code(code), m_message(sqlite3_mprintf("%s[%d]: %s", CodeName(code), code, detail ? detail : ""))
{
    if (releaseDetail && detail) {
        sqlite3_free(detail);
    }
}

CppSQLite3Exception::CppSQLite3Exception(int code, const char* detail)
    : CppSQLite3Exception(code, const_cast<char*>(detail), false)
{
}

CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other)
    : m_code(other.m_code), m_message(other.m_message ? sqlite3_mprintf("%s", other.m_message) : nullptr)
{
}

CppSQLite3Exception::~CppSQLite3Exception()
{
    sqlite3_free(m_message);
}

const char* CppSQLite3Exception::Message() const
{
    // sqlite3_mprintf gives null when memory runs out; callers still get a text.
    return m_message ? m_message : "";
}

const char* CppSQLite3Exception::CodeName(int code)
{
    switch (code) {
    case SQLITE_OK: return "SQLITE_OK";
    case SQLITE_ERROR: return "SQLITE_ERROR";
    case SQLITE_INTERNAL: return "SQLITE_INTERNAL";
    case SQLITE_PERM: return "SQLITE_PERM";
    case SQLITE_ABORT: return "SQLITE_ABORT";
    case SQLITE_BUSY: return "SQLITE_BUSY";
    case SQLITE_LOCKED: return "SQLITE_LOCKED";
    case SQLITE_NOMEM: return "SQLITE_NOMEM";
    case SQLITE_READONLY: return "SQLITE_READONLY";
    case SQLITE_INTERRUPT: return "SQLITE_INTERRUPT";
    case SQLITE_IOERR: return "SQLITE_IOERR";
    case SQLITE_CORRUPT: return "SQLITE_CORRUPT";
    case SQLITE_NOTFOUND: return "SQLITE_NOTFOUND";
    case SQLITE_FULL: return "SQLITE_FULL";
    case SQLITE_CANTOPEN: return "SQLITE_CANTOPEN";
    case SQLITE_PROTOCOL: return "SQLITE_PROTOCOL";
    case SQLITE_EMPTY: return "SQLITE_EMPTY";
    case SQLITE_SCHEMA: return "SQLITE_SCHEMA";
    case SQLITE_TOOBIG: return "SQLITE_TOOBIG";
    case SQLITE_CONSTRAINT: return "SQLITE_CONSTRAINT";
    case SQLITE_MISMATCH: return "SQLITE_MISMATCH";
    case SQLITE_MISUSE: return "SQLITE_MISUSE";
    case SQLITE_NOLFS: return "SQLITE_NOLFS";
    case SQLITE_AUTH: return "SQLITE_AUTH";
    case SQLITE_FORMAT: return "SQLITE_FORMAT";
    case SQLITE_RANGE: return "SQLITE_RANGE";
    case SQLITE_ROW: return "SQLITE_ROW";
    case SQLITE_DONE: return "SQLITE_DONE";
    case CPPSQLITE_ERROR: return "CPPSQLITE_ERROR";
    default: return "UNKNOWN_ERROR";
    }
}

// ---------------------------------------------------------------------------
// SqlQuery

SqlQuery::SqlQuery(sqlite3* connection, sqlite3_stmt* stmt, bool eof, bool ownsStatement)
    : m_connection(connection), m_stmt(stmt), m_eof(eof), m_columnCount(sqlite3_column_count(stmt)),
      m_ownsStatement(ownsStatement)
{
}

SqlQuery::SqlQuery(SqlQuery&& other) noexcept
    : m_connection(other.m_connection), m_stmt(other.m_stmt), m_eof(other.m_eof), m_columnCount(other.m_columnCount),
      m_ownsStatement(other.m_ownsStatement)
{
    other.m_stmt = nullptr;
    other.m_ownsStatement = false;
}

SqlQuery& SqlQuery::operator=(SqlQuery&& other) noexcept
{
    if (this == &other) {
        return *this;
    }
    try {
        Finalize();
    } catch (const CppSQLite3Exception&) {
        // The old statement is gone either way; its last error does not concern the new one.
    }
    m_connection = other.m_connection;
    m_stmt = other.m_stmt;
    m_eof = other.m_eof;
    m_columnCount = other.m_columnCount;
    m_ownsStatement = other.m_ownsStatement;
    other.m_stmt = nullptr;
    other.m_ownsStatement = false;
    return *this;
}

SqlQuery::~SqlQuery()
{
    try {
        Finalize();
    } catch (const CppSQLite3Exception&) {
        // A destructor must not throw; the statement is released regardless.
    }
}

bool SqlQuery::Eof() const
{
    CheckStatement();
    return m_eof;
}

int SqlQuery::ColumnType(int column) const
{
    CheckStatement();
    if (column < 0 || column > m_columnCount - 1) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field index requested");
    }
    return sqlite3_column_type(m_stmt, column);
}

double SqlQuery::GetDouble(int column, double nullValue) const
{
    if (ColumnType(column) == SQLITE_NULL) {
        return nullValue;
    }
    return sqlite3_column_double(m_stmt, column);
}

void SqlQuery::Finalize()
{
    if (m_stmt && m_ownsStatement) {
        // sqlite3_finalize frees the statement even when it reports an error, so the
        // handle is dropped before anything can throw.
        const int rc = sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        if (rc != SQLITE_OK) {
            throw CppSQLite3Exception(rc, sqlite3_errmsg(m_connection));
        }
    }
}

void SqlQuery::CheckStatement() const
{
    if (!m_stmt) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
    }
}

// ---------------------------------------------------------------------------
// SqlDatabase

SqlDatabase::~SqlDatabase()
{
    Close();
}

void SqlDatabase::Open(const char* fileName)
{
    // A second open would otherwise lose the first connection for good.
    Close();
    const int rc = sqlite3_open(fileName, &m_connection);
    if (rc != SQLITE_OK) {
        // The handle sqlite3_open gave back (if any) stays for Close to release.
        throw CppSQLite3Exception(rc, sqlite3_errmsg(m_connection));
    }
    SetBusyTimeout(m_busyTimeoutMs);
}

void SqlDatabase::Close()
{
    if (m_connection) {
        sqlite3_close(m_connection);
        m_connection = nullptr;
    }
}

int SqlDatabase::Execute(const char* sql)
{
    CheckConnection();
    char* error = nullptr;
    const int rc = sqlite3_exec(m_connection, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        throw CppSQLite3Exception(rc, error, true);
    }
    return sqlite3_changes(m_connection);
}

SqlQuery SqlDatabase::Query(const char* sql)
{
    CheckConnection();
    sqlite3_stmt* stmt = Prepare(sql);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) {
        return SqlQuery(m_connection, stmt, true, true);
    }
    if (rc == SQLITE_ROW) {
        return SqlQuery(m_connection, stmt, false, true);
    }
    // With the legacy interface the step only says "error"; finalize gives the real code.
    const int finalizeRc = sqlite3_finalize(stmt);
    throw CppSQLite3Exception(finalizeRc, sqlite3_errmsg(m_connection));
}

void SqlDatabase::SetBusyTimeout(int ms)
{
    m_busyTimeoutMs = ms;
    // SQLite dereferences the handle here; without a connection the value waits for Open.
    if (m_connection) {
        sqlite3_busy_timeout(m_connection, ms);
    }
}

void SqlDatabase::CheckConnection() const
{
    if (!m_connection) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open");
    }
}

sqlite3_stmt* SqlDatabase::Prepare(const char* sql)
{
    CheckConnection();
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare(m_connection, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        throw CppSQLite3Exception(rc, static_cast<const char*>(nullptr));
    }
    return stmt;
}
