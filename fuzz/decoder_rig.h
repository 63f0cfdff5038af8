#pragma once
// What the decoder fuzz targets share: a small generator seeded by the input, the input
// cut into stretches as the control byte says, the lap-time table the engine would keep,
// and the check of the record built from a passing.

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

/// The longest stretch between two chances of a change, by bits 0-2 of the control byte:
/// 1, 2, 4, 16, 64, 256, 4096 bytes or the whole stream.
inline std::size_t LongestStretch(std::uint8_t control)
{
    static const std::size_t kLongestStretch[] = {1, 2, 4, 16, 64, 256, 4096, ~std::size_t{0}};
    return kLongestStretch[control & 7];
}

/// Hands the decoder's bytes (all after the control byte) to `take` one at a time, in
/// stretches whose lengths a generator seeded by the whole input draws up to the control
/// byte's longest, and calls `between` with that generator after each stretch, where a
/// target may begin a new run or the like.
template <class TakeByte, class Between>
void FeedInStretches(const std::uint8_t* data, std::size_t size, TakeByte take, Between between)
{
    Rng rng{Hash(data, size)};
    const std::size_t longestStretch = LongestStretch(data[0]);
    std::size_t next = 1;
    do {
        std::size_t length = size - next;
        if (longestStretch < length)
            length = 1 + rng.Next() % longestStretch;
        for (const std::size_t end = next + length; next < end; ++next)
            take(data[next]);
        between(rng);
    } while (next < size);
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
