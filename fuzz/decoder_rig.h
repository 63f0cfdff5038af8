#pragma once
// What the decoder fuzz targets share: a small generator seeded by the input, the
// lap-time table the engine would keep, and the check of the record built from a passing.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/run/lap_table.h"
#include "core/run/tx_channel.h"
#include "fuzz_check.h"
#include "store/sql_database.h"

namespace fuzzrig {

constexpr unsigned kTransponderModulus = 1000000;

struct Rng {
    std::uint64_t state;
    std::uint32_t Next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33);
    }
};

inline std::uint64_t Hash(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t h = 14695981039346656037ULL;
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 1099511628211ULL;
    return h;
}

/// The record the reader builds for the passing is well-formed: STX, digits, ETX.
inline void CheckRecord(unsigned transponder, double lap)
{
    if (transponder >= kTransponderModulus)
        transponder %= kTransponderModulus;
    const std::string record = BuildLapRecord(transponder, lap);
    FUZZ_CHECK(record.size() >= 16);
    FUZZ_CHECK(record.front() == '\x02' && record.back() == '\x03');
    for (std::size_t i = 1; i + 1 < record.size(); ++i)
        FUZZ_CHECK(record[i] >= '0' && record[i] <= '9');
}

/// The lap-time table of the runs, made once as the engine makes its own.
inline SqlDatabase& Table()
{
    static struct LapTable {
        LapTable()
        {
            db.Open(":memory:");
            CreateLapTable(db);
        }
        SqlDatabase db;
    } table;
    return table.db;
}

}  // namespace fuzzrig
