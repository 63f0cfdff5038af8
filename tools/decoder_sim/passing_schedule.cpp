#include "tools/decoder_sim/passing_schedule.h"

#include <algorithm>
#include <cmath>

CPassingSchedule::CPassingSchedule(const ScheduleSettings& settings) : m_settings(settings), m_random(settings.seed)
{
    m_settings.transponders = std::max(1, m_settings.transponders);
    // Spread the field over the first lap so the passings do not all come at once.
    const double lapMs = m_settings.lapSeconds * 1000.0;
    for (int i = 0; i < m_settings.transponders; ++i)
        m_nextMs.push_back(std::llround(lapMs * (i + 1) / m_settings.transponders));
}

int64_t CPassingSchedule::NextDueMs() const
{
    const int64_t regular = RegularDueMs();
    return m_doubleMs >= 0 && m_doubleMs <= regular ? m_doubleMs : regular;
}

int64_t CPassingSchedule::RegularDueMs() const
{
    if (m_settings.rate > 0.0)
        return std::llround(1000.0 * static_cast<double>(m_rateCount + 1) / m_settings.rate);
    return *std::min_element(m_nextMs.begin(), m_nextMs.end());
}

DecoderPassing CPassingSchedule::TakeNext()
{
    const int64_t due = RegularDueMs();
    if (m_doubleMs >= 0 && m_doubleMs <= due) {
        const int64_t at = m_doubleMs;
        m_doubleMs = -1;
        return Make(m_doubleTransponder, at);
    }
    uint32_t index = 0;
    if (m_settings.rate > 0.0) {
        index = static_cast<uint32_t>(m_rateCount % m_settings.transponders);
        ++m_rateCount;
    } else {
        const auto it = std::min_element(m_nextMs.begin(), m_nextMs.end());
        index = static_cast<uint32_t>(it - m_nextMs.begin());
        *it += NextLapMs();
    }
    const uint32_t transponder = m_settings.firstTransponder + index;
    if (m_settings.doubledEvery > 0 && ++m_taken % m_settings.doubledEvery == 0) {
        m_doubleMs = due + std::max<int64_t>(1, std::llround(m_settings.doubledGapSeconds * 1000.0));
        m_doubleTransponder = transponder;
    }
    return Make(transponder, due);
}

std::vector<DecoderPassing> CPassingSchedule::TakeBurst(int count, int64_t simMs)
{
    std::vector<DecoderPassing> burst;
    for (int k = 0; k < count; ++k) {
        const auto index = static_cast<uint32_t>(m_burstTurn);
        m_burstTurn = (m_burstTurn + 1) % m_settings.transponders;
        burst.push_back(Make(m_settings.firstTransponder + index, simMs + k));
    }
    return burst;
}

uint32_t CPassingSchedule::DecoderTimeMs(int64_t simMs) const
{
    const auto resetMs = std::llround(m_settings.clockResetSeconds * 1000.0);
    if (resetMs > 0)
        simMs %= resetMs;
    return static_cast<uint32_t>(simMs);
}

int64_t CPassingSchedule::ClockRestarts(int64_t simMs) const
{
    const auto resetMs = std::llround(m_settings.clockResetSeconds * 1000.0);
    return resetMs > 0 ? simMs / resetMs : 0;
}

DecoderPassing CPassingSchedule::Make(uint32_t transponder, int64_t simMs)
{
    DecoderPassing passing;
    passing.decoderId = m_settings.decoderId;
    passing.sequence = ++m_sequence;
    passing.transponder = transponder;
    passing.timeMs = DecoderTimeMs(simMs);
    // A clock that began again gives no lap.
    const auto last = m_lastTimeMs.find(transponder);
    passing.lapMs = last != m_lastTimeMs.end() && passing.timeMs >= last->second ? passing.timeMs - last->second : 0;
    m_lastTimeMs[transponder] = passing.timeMs;
    passing.hits = std::uniform_int_distribution<uint32_t>(4, 40)(m_random);
    passing.strength = std::uniform_int_distribution<uint32_t>(40, 130)(m_random);
    return passing;
}

int64_t CPassingSchedule::NextLapMs()
{
    double lapMs = m_settings.lapSeconds * 1000.0;
    const double spreadMs = m_settings.spreadSeconds * 1000.0;
    if (spreadMs > 0.0)
        lapMs += std::uniform_real_distribution<double>(-spreadMs, spreadMs)(m_random);
    return std::max<int64_t>(1, std::llround(lapMs));
}
