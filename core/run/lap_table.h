#pragma once
// The lap-time table: for each transponder seen in the current run, the time of its
// last passing. Every SQL failure passes to the caller as CppSQLite3Exception.

#include "store/sql_database.h"

void CreateLapTable(SqlDatabase& db);
void ClearLapTable(SqlDatabase& db);
/// Lap in seconds: 0.0 on the transponder's first passing in the run, else this
/// passing's time minus the stored one. The stored time becomes this one, unless the lap
/// is short: at least 0 and below `minimumLapMs` (0: no lap is), to the tenth of a
/// millisecond. A short lap leaves the stored time as it was and sets `*shortLap`; a
/// first passing and a negative lap are never short.
double RecordPassing(SqlDatabase& db, int transponder, double seconds, int minimumLapMs = 0, bool* shortLap = nullptr);
