// Fuzz target for the two decoders. The input's bytes reach the real DecodeTranx2 /
// DecodeTranx25 through CBridgeEngine::ReadSourceByte in reads of arbitrary length,
// with the parse state carried from read to read within a run, as the reader thread
// meets them across cycles, and put back to the beginning of a record at each new
// run, as Start does.
//
// Input: one control byte, then the decoder's byte stream.
//   bits 0-2  longest read: 1, 2, 4, 16, 64, 256, 4096 bytes or the whole stream
//   bit 3     now and then a new run between reads (lap table cleared, parse state reset)
//   bit 4     now and then a new run with the other decoder between reads
//   bit 7     the link is lost after the last byte
// The lengths of the reads come from a generator seeded by the whole input.
//
// Properties: no crash or undefined behaviour; a call takes at most the decoder byte
// limit; it returns 0 only when the source has nothing or it has taken that limit,
// -1 only when the link is lost; a status mark is posted only for a '#', a passing
// only at a CR, and exactly once per passing returned; the lap agrees with a model of
// the table; the record built from it is well-formed; the parse step stays within
// the running decoder's own steps (Tranx-2 0-19, Tranx-2.5 0-9) and the Tranx-2.5
// time text within 64 bytes.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/run/bridge_engine.h"
#include "core/decode/decoder_state.h"
#include "core/run/lap_table.h"
#include "core/run/tx_channel.h"
#include "fuzz_check.h"

#ifndef VAVI_FUZZ_PROTOCOL
#define VAVI_FUZZ_PROTOCOL 3
#endif

namespace {

constexpr int kTranx2 = 3;
constexpr int kTranx25 = 4;
constexpr std::size_t kMaxTimeText = 64;
constexpr int kLastStepTranx2 = 19;
constexpr int kLastStepTranx25 = 9;
constexpr unsigned kTransponderModulus = 1000000;

/// An engine whose source is a buffer in memory; everything else is the real engine.
class MemorySourceEngine : public CBridgeEngine {
public:
    int ReadSourceByte(unsigned char* byte) override
    {
        if (m_next < m_end) {
            *byte = m_data[m_next++];
            m_lastByte = *byte;
            return 1;
        }
        return m_bLost ? -1 : 0;
    }

    /// The bytes [begin, end) are now waiting in the source.
    void Serve(const std::uint8_t* data, std::size_t begin, std::size_t end, bool lostAfter)
    {
        m_data = data;
        m_next = begin;
        m_end = end;
        m_bLost = lostAfter;
    }

    bool Drained() const { return m_next == m_end; }
    std::size_t Position() const { return m_next; }
    bool Lost() const { return m_bLost; }
    unsigned char LastByte() const { return m_lastByte; }

private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_next = 0;
    std::size_t m_end = 0;
    bool m_bLost = false;
    unsigned char m_lastByte = 0;
};

/// The window: checks each message against the byte the decoder has just read, and
/// handles it at once, so every message the decoder means to post arrives.
class CheckingWindow : public plat::NotifyTarget {
public:
    explicit CheckingWindow(MemorySourceEngine& engine) : m_engine(engine) {}

    void Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override
    {
        m_engine.MessageHandled(message);
        FUZZ_CHECK(wParam == 0 && lParam == 0);
        if (message == WM_STATUS_RECEIVED) {
            FUZZ_CHECK(m_engine.LastByte() == '#');
        } else {
            FUZZ_CHECK(message == WM_CROSS_RECEIVED);
            FUZZ_CHECK(m_engine.LastByte() == '\r');
            ++m_nCrossings;
        }
    }

    unsigned m_nCrossings = 0;

private:
    MemorySourceEngine& m_engine;
};

struct Rng {
    std::uint64_t state;
    std::uint32_t Next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33);
    }
};

std::uint64_t Hash(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t h = 14695981039346656037ULL;
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 1099511628211ULL;
    return h;
}

void CheckRecord(unsigned transponder, double lap)
{
    if (transponder >= kTransponderModulus)
        transponder %= kTransponderModulus;
    const std::string record = BuildLapRecord(transponder, lap);
    FUZZ_CHECK(record.size() >= 16);
    FUZZ_CHECK(record.front() == '\x02' && record.back() == '\x03');
    for (std::size_t i = 1; i + 1 < record.size(); ++i)
        FUZZ_CHECK(record[i] >= '0' && record[i] <= '9');
}

/// What the table should answer: the stored time as the table keeps it (four
/// decimals), compared with a tolerance for the database's own number conversion.
class LapModel {
public:
    void Clear() { m_stored.clear(); }

    void Check(unsigned transponder, double seconds, double lap)
    {
        FUZZ_CHECK(std::isfinite(seconds));
        const int key = static_cast<int>(transponder);
        const auto found = m_stored.find(key);
        const double stored = std::round(seconds * 1e4) / 1e4;
        if (found == m_stored.end()) {
            FUZZ_CHECK(lap == 0.0);
        } else if (std::isfinite(seconds - found->second)) {
            const double expected = seconds - found->second;
            const double scale = std::fmax(1.0, std::fmax(std::fabs(seconds), std::fabs(found->second)));
            FUZZ_CHECK(std::fabs(lap - expected) <= 1e-4 + 1e-9 * scale);
        }
        m_stored[key] = std::isfinite(stored) ? stored : seconds;
    }

private:
    std::map<int, double> m_stored;
};

MemorySourceEngine& Engine()
{
    static MemorySourceEngine engine;
    return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    MemorySourceEngine& engine = Engine();
    CheckingWindow window(engine);
    engine.m_hNotifyWnd = &window;

    const std::uint8_t control = data[0];
    static const std::size_t kLongestRead[] = {1, 2, 4, 16, 64, 256, 4096, ~std::size_t{0}};
    const std::size_t longestRead = kLongestRead[control & 7];
    const bool newRuns = (control & 0x08) != 0;
    const bool switchDecoders = (control & 0x10) != 0;
    const bool lostAtEnd = (control & 0x80) != 0;

    // Each input is a new run.
    ResetDecoderState();
    engine.m_postGate.Reset();
    ClearLapTable(engine.m_db);
    LapModel model;
    Rng rng{Hash(data, size)};
    int protocol = VAVI_FUZZ_PROTOCOL;

    std::size_t next = 1;
    do {
        std::size_t length = size - next;
        if (longestRead < length)
            length = 1 + rng.Next() % longestRead;
        const std::size_t end = next + length;
        const bool last = end == size;
        engine.Serve(data, next, end, last && lostAtEnd);
        next = end;

        for (;;) {
            unsigned transponder = 0;
            double lap = 0.0;
            const unsigned crossingsBefore = window.m_nCrossings;
            const std::size_t before = engine.Position();
            const int result = protocol == kTranx2 ? engine.DecodeTranx2(&transponder, &lap)
                                                   : engine.DecodeTranx25(&transponder, &lap);
            const std::size_t taken = engine.Position() - before;
            const DecoderParseState& s = DecoderState();
            FUZZ_CHECK(taken <= static_cast<std::size_t>(CBridgeEngine::kDecodeByteLimit));
            FUZZ_CHECK(s.step >= 0 && s.step <= (protocol == kTranx2 ? kLastStepTranx2 : kLastStepTranx25));
            FUZZ_CHECK(s.timeText.size() <= kMaxTimeText);
            FUZZ_CHECK(window.m_nCrossings == crossingsBefore + (result == 1 ? 1u : 0u));
            if (result == 1) {
                const double seconds = protocol == kTranx2 ? static_cast<double>(s.timeMs) * 0.001 : s.timeSeconds;
                const unsigned decoded = protocol == kTranx2 ? s.transponder : s.transponder25;
                FUZZ_CHECK(transponder == decoded);
                model.Check(transponder, seconds, lap);
                CheckRecord(transponder, lap);
                continue;
            }
            // A source that keeps sending: the call gave back at its limit, and the
            // record in hand goes on in the next call, as in the reader's next cycle.
            if (result == 0 && taken == static_cast<std::size_t>(CBridgeEngine::kDecodeByteLimit))
                continue;
            FUZZ_CHECK(engine.Drained());
            FUZZ_CHECK(result == (engine.Lost() ? -1 : 0));
            break;
        }

        // A new run, as Start begins one: an empty table, and the parse state at the
        // beginning of a record whatever the last run left.
        const bool newRun = newRuns && rng.Next() % 8 == 0;
        const bool otherDecoder = switchDecoders && rng.Next() % 4 == 0;
        if (otherDecoder)
            protocol = protocol == kTranx2 ? kTranx25 : kTranx2;
        if (newRun || otherDecoder) {
            ResetDecoderState();
            engine.m_postGate.Reset();
            ClearLapTable(engine.m_db);
            model.Clear();
        }
    } while (next < size);

    engine.m_hNotifyWnd = nullptr;
    return 0;
}
