#pragma once
// The data-source protocols the bridge offers: the number the settings store for each,
// its name in the "Protocol" list, the serial speed it chooses and the parser that
// decodes it. The next protocol is one parser and one row in kProtocols
// (protocols.cpp).
//
// Threading contract: the table is constant; MakeParser may be called from any thread.

#include <cstddef>
#include <memory>
#include <string>

#include "core/decode/decoder_state.h"
#include "core/decode/record_parser.h"

/// The data-source protocol: the value of the "ProtocolType" setting and the index of
/// the "Protocol" list, so the order is part of the settings format. A damaged settings
/// file may hold any other number; it names no protocol and decodes nothing.
enum class ProtocolType : int {
    ZuvadozoTsd = 0,
    ZuvadozoIdec = 1,
    RMonitor = 2,
    Tranx2 = 3,
    Tranx25 = 4,
    Tranx3 = 5,
};

/// The number the settings store for `type`.
constexpr int SettingValue(ProtocolType type)
{
    return static_cast<int>(type);
}

struct ProtocolRow {
    ProtocolType type;
    /// As the "Protocol" list and the journal name it.
    const char* name;
    /// The speed of a serial data source for this protocol.
    unsigned serialBaud;
    /// Makes the parser over `state`; null for a protocol that can be chosen and stored
    /// but whose passings are not decoded.
    std::unique_ptr<IRecordParser> (*makeParser)(DecoderParseState& state);
};

/// Every protocol, in the order of the settings' numbers (row i is ProtocolType i).
const ProtocolRow* ProtocolRows();
std::size_t ProtocolCount();
/// The row of `type`; null for a number that names no protocol.
const ProtocolRow* FindProtocol(ProtocolType type);
/// The protocol's name; the number itself ("7") for one that names none.
std::string ProtocolName(ProtocolType type);
/// Serial speed of the data source: the protocol's own, 9600 for a number that names none.
unsigned SerialBaud(ProtocolType type);
/// The protocol's passings are decoded.
bool DecodesPassings(ProtocolType type);
/// The protocols whose passings are decoded (`decoding`), or those that decode nothing,
/// in settings order, each as `describe` names it, read out as a list: "A and B",
/// "A, B and C" with `lastJoint` " and ".
std::string ProtocolList(bool decoding, std::string (*describe)(const ProtocolRow& row), const char* lastJoint);
/// The parser of `type` over `state`; null when it decodes nothing.
std::unique_ptr<IRecordParser> MakeParser(ProtocolType type, DecoderParseState& state = DecoderState());
