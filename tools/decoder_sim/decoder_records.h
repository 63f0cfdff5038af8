#pragma once
// The records a timing decoder sends, in the two protocols the bridge decodes.

#include <cstdint>
#include <string>

/// One transponder passing as the simulated decoder reports it.
struct DecoderPassing {
    uint32_t decoderId = 1;  ///< which decoder saw it (a loop may have several)
    uint32_t sequence = 0;  ///< running number of the record
    uint32_t transponder = 0;
    uint32_t timeMs = 0;  ///< decoder clock in milliseconds
    uint32_t hits = 0;  ///< how often the loop heard the transponder
    uint32_t strength = 0;  ///< signal strength
    uint32_t status = 0;  ///< decoder status flags
};

enum class DecoderProtocol { Tranx2, Tranx25 };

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

/// The record for `protocol`.
std::string BuildRecord(DecoderProtocol protocol, const DecoderPassing& passing);

/// A status mark between records, the same in both protocols.
std::string StatusMarkRecord();

/// "tranx2" or "tranx25".
const char* ProtocolName(DecoderProtocol protocol);
/// The protocol ProtocolName gives `name` for; false for any other text.
bool ProtocolFromName(const std::string& name, DecoderProtocol& protocol);
