#pragma once
// The records a timing decoder (or the scoring software that owns it) sends, in the
// protocols the bridge decodes.

#include <cstdint>
#include <string>
#include <vector>

/// One transponder passing as the simulated decoder reports it.
struct DecoderPassing {
    uint32_t decoderId = 1;  ///< which decoder saw it (a loop may have several)
    uint32_t sequence = 0;  ///< running number of the record
    uint32_t transponder = 0;
    uint32_t timeMs = 0;  ///< decoder clock in milliseconds
    uint32_t hits = 0;  ///< how often the loop heard the transponder
    uint32_t strength = 0;  ///< signal strength
    uint32_t status = 0;  ///< decoder status flags
    uint32_t lapMs = 0;  ///< since the transponder's passing before (0 for its first), as scoring software has it
};

enum class DecoderProtocol { Tranx2, Tranx25, P3, RMonitor };

/// "AMB Tranx-2/Compatibility": '$', decoder id (2 hex), sequence (2 hex),
/// transponder (6 hex), time in ms (8 hex), hits (2 hex), strength (2 hex), CR LF.
/// Fields wider than their digits keep their low digits.
std::string BuildTranx2Record(const DecoderPassing& passing);

/// "AMB Tranx-2.5/Enhanced": SOH '@' TAB, then decoder id, sequence, transponder,
/// seconds with three decimals, hits, strength and status, each followed by TAB,
/// then a check field and CR LF.
std::string BuildTranx25Record(const DecoderPassing& passing);

/// The check field of a Tranx-2.5 record: the 16-bit sum of the bytes from '@' up to
/// the last TAB, as four hex digits. The bridge skips this field.
std::string Tranx25Check(const std::string& body);

/// "AMB Tranx-3/P3": a binary PASSING record (type 1) between 0x8E and 0x8F with the
/// passing number (the sequence), the transponder, the RTC time in microseconds, the
/// strength, the hits, the flags and the decoder's id; its checksum over the record, and
/// every 0x8D, 0x8E and 0x8F inside it escaped.
std::string BuildP3Record(const DecoderPassing& passing);
/// Escapes and seals `unescaped` (start byte, header with its checksum field 0, fields,
/// end byte; its length set): what goes on the wire.
std::string P3Wire(std::string unescaped);

/// "RMonitor": the scoring feed's "$J" of the competitor registered under the
/// transponder's number, with its lap and its total time, CR LF.
std::string BuildRMonitorRecord(const DecoderPassing& passing);

/// The record for `protocol`.
std::string BuildRecord(DecoderProtocol protocol, const DecoderPassing& passing);

/// A status mark between records: '#' CR LF for the Tranx protocols, a P3 STATUS record,
/// an RMonitor heartbeat ("$F").
std::string StatusMarkRecord(DecoderProtocol protocol);

/// What a feed sends first to a bridge that has just come: for RMonitor a new session
/// ("$I") and the competitors, one "$A" for each transponder, before any "$J"; nothing
/// for the others.
std::string SessionRecords(DecoderProtocol protocol, const std::vector<uint32_t>& transponders);

/// "tranx2", "tranx25", "p3" or "rmonitor".
const char* ProtocolName(DecoderProtocol protocol);
/// The protocol ProtocolName gives `name` for; false for any other text.
bool ProtocolFromName(const std::string& name, DecoderProtocol& protocol);
