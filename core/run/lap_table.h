#pragma once
// The lap-time table: for each transponder seen in the current run, the time of its
// last passing. Every SQL failure passes to the caller as CppSQLite3Exception.

#include "store/sql_database.h"

void CreateLapTable(SqlDatabase& db);
void ClearLapTable(SqlDatabase& db);
/// Lap in seconds: 0.0 on the transponder's first passing in the run, else this
/// passing's time minus the stored one. The stored time becomes this one.
double RecordPassing(SqlDatabase& db, int transponder, double seconds);
