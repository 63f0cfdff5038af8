#pragma once
// When each simulated transponder passes the loop, and what the decoder's clock
// reads at that moment.

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "tools/decoder_sim/decoder_records.h"

struct ScheduleSettings {
    int transponders = 4;  ///< how many transponders run
    uint32_t firstTransponder = 1001;  ///< their numbers count up from here
    double lapSeconds = 20.0;  ///< mean lap of each transponder
    double spreadSeconds = 2.0;  ///< each lap is off by up to this much either way
    double rate = 0.0;  ///< passings per second overall; 0 = lap-driven
    double clockResetSeconds = 0.0;  ///< decoder clock restarts from 0 this often; 0 = never
    int doubledEvery = 0;  ///< every Nth passing the loop sees the transponder twice; 0 = never
    double doubledGapSeconds = 0.2;  ///< the second detection comes this long after the first
    uint32_t seed = 1;
    uint32_t decoderId = 1;
};

/// A deterministic race for a given seed. Times are milliseconds since the start of
/// the simulation; the decoder clock is derived from them.
class CPassingSchedule {
public:
    explicit CPassingSchedule(const ScheduleSettings& settings);

    /// Simulation time of the next passing.
    int64_t NextDueMs() const;
    /// Takes the next passing and plans that transponder's next one; or, when it is
    /// due first, the second detection of a doubled passing, which plans nothing.
    DecoderPassing TakeNext();
    /// `count` extra passings at `simMs` (1 ms apart), transponders in turn; the
    /// planned passings are not moved.
    std::vector<DecoderPassing> TakeBurst(int count, int64_t simMs);

    /// What the decoder clock shows at `simMs`.
    uint32_t DecoderTimeMs(int64_t simMs) const;
    /// How many times the decoder clock has restarted by `simMs`.
    int64_t ClockRestarts(int64_t simMs) const;

private:
    DecoderPassing Make(uint32_t transponder, int64_t simMs);
    int64_t NextLapMs();
    int64_t RegularDueMs() const;

    ScheduleSettings m_settings;
    std::mt19937 m_random;
    std::vector<int64_t> m_nextMs;  ///< per transponder, lap-driven mode
    int64_t m_rateCount = 0;  ///< passings taken so far, rate mode
    int m_burstTurn = 0;
    uint32_t m_sequence = 0;
    /// Passings taken so far, doubled ones once, for doubledEvery.
    int64_t m_taken = 0;
    /// A second detection waiting: its time and transponder; -1 for none.
    int64_t m_doubleMs = -1;
    uint32_t m_doubleTransponder = 0;
    /// Each transponder's last decoder time, for the lap a scoring feed tells.
    std::map<uint32_t, uint32_t> m_lastTimeMs;
};
