// Fuzz target for the two decoders' parsers. The input's bytes go one at a time into
// the real CTranx2Parser / CTranx25Parser over the process-wide parse state, carried
// from byte to byte within a run as the reader carries it across cycles, and put back
// to the beginning of a record at each new run, as Start does. Each passing goes
// through a real lap-time table, as the engine hands it on.
//
// Input: one control byte, then the decoder's byte stream.
//   bits 0-2  longest stretch between two chances of a new run: 1, 2, 4, 16, 64, 256,
//             4096 bytes or the whole stream
//   bit 3     now and then a new run between stretches (lap table cleared, parse state reset)
//   bit 4     now and then a new run with the other decoder between stretches
// The lengths of the stretches come from a generator seeded by the whole input.
//
// Properties: no crash or undefined behaviour; a status mark only for a '#' and a
// passing only at a CR; a passing carries exactly the fields the parse state holds; the
// lap agrees with a model of the table (a passing the table refuses is dropped, as the
// engine drops it); the record built from it is well-formed; the parse step stays within
// the running decoder's own steps (Tranx-2 0-19, Tranx-2.5 0-9) and the Tranx-2.5 time
// text within 64 bytes.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/decode/decoder_state.h"
#include "core/decode/decoder_tranx2.h"
#include "core/decode/decoder_tranx25.h"
#include "core/decode/protocols.h"
#include "decoder_rig.h"

#ifndef VAVI_FUZZ_PROTOCOL
#define VAVI_FUZZ_PROTOCOL 3
#endif

namespace {

constexpr std::size_t kMaxTimeText = 64;
constexpr int kLastStepTranx2 = 19;
constexpr int kLastStepTranx25 = 9;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool newRuns = (data[0] & 0x08) != 0;
    const bool switchDecoders = (data[0] & 0x10) != 0;

    // Each input is a new run.
    SqlDatabase& db = fuzzrig::Table();
    ResetDecoderState();
    ClearLapTable(db);
    LapModel model;
    ProtocolType protocol = static_cast<ProtocolType>(VAVI_FUZZ_PROTOCOL);
    CTranx2Parser tranx2;
    CTranx25Parser tranx25;
    const DecoderParseState& s = DecoderState();

    const auto take = [&](unsigned char byte) {
        const bool isTranx2 = protocol == ProtocolType::Tranx2;
        IRecordParser& parser = isTranx2 ? static_cast<IRecordParser&>(tranx2) : tranx25;
        const ParseResult r = parser.Take(byte);
        FUZZ_CHECK(s.step >= 0 && s.step <= (isTranx2 ? kLastStepTranx2 : kLastStepTranx25));
        FUZZ_CHECK(s.timeText.size() <= kMaxTimeText);
        if (r.kind == ParseResult::Kind::StatusMark)
            FUZZ_CHECK(byte == '#');
        if (r.kind != ParseResult::Kind::Passing)
            return;
        FUZZ_CHECK(byte == '\r');
        FUZZ_CHECK(s.step == 0);
        FUZZ_CHECK(r.transponder == (isTranx2 ? s.transponder : s.transponder25));
        const double seconds = isTranx2 ? static_cast<double>(s.timeMs) * 0.001 : s.timeSeconds;
        FUZZ_CHECK(r.seconds == seconds || (std::isnan(r.seconds) && std::isnan(seconds)));
        double lap = 0.0;
        try {
            lap = RecordPassing(db, static_cast<int>(r.transponder), r.seconds);
        } catch (const CppSQLite3Exception&) {
            // Refused (a time that is no finite number): the engine drops it.
            FUZZ_CHECK(!std::isfinite(r.seconds));
            return;
        }
        model.Check(r.transponder, r.seconds, lap);
        fuzzrig::CheckRecord(r.transponder, lap);
    };
    // A new run, as Start begins one: an empty table, and the parse state at the
    // beginning of a record whatever the last run left.
    const auto between = [&](fuzzrig::Rng& rng) {
        const bool newRun = newRuns && rng.Next() % 8 == 0;
        const bool otherDecoder = switchDecoders && rng.Next() % 4 == 0;
        if (otherDecoder)
            protocol = protocol == ProtocolType::Tranx2 ? ProtocolType::Tranx25 : ProtocolType::Tranx2;
        if (newRun || otherDecoder) {
            ResetDecoderState();
            ClearLapTable(db);
            model.Clear();
        }
    };
    fuzzrig::FeedInStretches(data, size, take, between);
    return 0;
}
