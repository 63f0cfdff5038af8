#include "core/run/lap_table.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>

namespace {

__attribute__((format(printf, 1, 2))) std::string FormatSql(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot format statement");
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

/// The time as "%.4f" would write it in the C locale. printf follows LC_NUMERIC, which a
/// GUI toolkit may set to a locale with a decimal comma, and SQL needs the point.
std::string FourDecimals(double seconds)
{
    // sign, every integer digit of the largest double, point, four decimals
    char text[1 + std::numeric_limits<double>::max_exponent10 + 1 + 1 + 4 + 8];
    const auto [end, error] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 4);
    if (error != std::errc()) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot format passing time");
    }
    return std::string(text, end);
}

}  // namespace

void CreateLapTable(SqlDatabase& db)
{
    db.Execute("CREATE TABLE cross (Time decimal(10.4), TxID int(7))");
    // Each passing looks its transponder up: with the index that costs the same for a
    // field of ten thousand as for one, where a scan of the table grows with the field.
    db.Execute("CREATE INDEX cross_by_txid ON cross (TxID)");
}

void ClearLapTable(SqlDatabase& db)
{
    db.Execute("DELETE FROM cross;");
}

double RecordPassing(SqlDatabase& db, int transponder, double seconds, int minimumLapMs, bool* shortLap)
{
    if (shortLap != nullptr)
        *shortLap = false;
    // "nan" or "inf" would be stored as text (later read back as 0) or break the UPDATE;
    // refuse the passing like any other SQL failure so the caller drops it.
    if (!std::isfinite(seconds)) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Passing time is not a finite number");
    }
    const std::string time = FourDecimals(seconds);

    SqlQuery query = db.Query(FormatSql("SELECT Time FROM cross WHERE TxID=%i", transponder).c_str());
    double lap = 0.0;
    if (query.Eof()) {
        db.Execute(FormatSql("INSERT INTO cross (TxID, Time) VALUES('%i','%s');", transponder, time.c_str()).c_str());
    } else {
        // The lap uses this passing's exact time against the stored, rounded one.
        lap = seconds - query.GetDouble(0, 0.0);
        // Tenths of a millisecond, the table's own resolution: a lap of exactly the
        // minimum that the sum made a hair shorter is not short.
        // (The second test keeps a lap of any size from the rounding.)
        const bool isShort = minimumLapMs > 0 && lap >= 0.0 && lap < minimumLapMs * 0.001 + 1.0
                             && std::llround(lap * 10000.0) < 10LL * minimumLapMs;
        if (isShort && shortLap != nullptr)
            *shortLap = true;
        if (!isShort)
            db.Execute(FormatSql("UPDATE cross SET time=%s WHERE TxID=%i", time.c_str(), transponder).c_str());
    }
    query.Finalize();
    return lap;
}
