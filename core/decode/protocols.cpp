#include "core/decode/protocols.h"

#include <iterator>
#include <vector>

#include "core/decode/decoder_p3.h"
#include "core/decode/decoder_rmonitor.h"
#include "core/decode/decoder_tranx2.h"
#include "core/decode/decoder_tranx25.h"

namespace {

template <class Parser>
std::unique_ptr<IRecordParser> Make(DecoderParseState& state)
{
    return std::make_unique<Parser>(state);
}

/// What a serial source runs at when its protocol asks for nothing else.
constexpr unsigned kDefaultBaud = 9600;

// In settings order: the position is the stored number.
constexpr ProtocolRow kProtocols[] = {
    {ProtocolType::ZuvadozoTsd, "Zuvadozo TSD", 19200, nullptr},
    {ProtocolType::ZuvadozoIdec, "Zuvadozo IDEC", 115200, nullptr},
    {ProtocolType::RMonitor, "RMonitor", kDefaultBaud, &Make<CRMonitorParser>},
    {ProtocolType::Tranx2, "AMB Tranx-2/Compatibility", kDefaultBaud, &Make<CTranx2Parser>},
    {ProtocolType::Tranx25, "AMB Tranx-2.5/Enhanced", kDefaultBaud, &Make<CTranx25Parser>},
    {ProtocolType::Tranx3, "AMB Tranx-3/P3", kDefaultBaud, &Make<CP3Parser>},
};

constexpr bool InSettingsOrder()
{
    for (std::size_t i = 0; i < std::size(kProtocols); ++i) {
        if (SettingValue(kProtocols[i].type) != static_cast<int>(i))
            return false;
    }
    return true;
}
static_assert(InSettingsOrder(), "row i is ProtocolType i: the position is the number the settings store");

}  // namespace

const ProtocolRow* ProtocolRows()
{
    return kProtocols;
}

std::size_t ProtocolCount()
{
    return std::size(kProtocols);
}

const ProtocolRow* FindProtocol(ProtocolType type)
{
    const int n = SettingValue(type);
    if (n < 0 || static_cast<std::size_t>(n) >= std::size(kProtocols))
        return nullptr;
    return &kProtocols[n];
}

std::string ProtocolName(ProtocolType type)
{
    const ProtocolRow* row = FindProtocol(type);
    return row != nullptr ? row->name : std::to_string(SettingValue(type));
}

unsigned SerialBaud(ProtocolType type)
{
    const ProtocolRow* row = FindProtocol(type);
    return row != nullptr ? row->serialBaud : kDefaultBaud;
}

bool DecodesPassings(ProtocolType type)
{
    const ProtocolRow* row = FindProtocol(type);
    return row != nullptr && row->makeParser != nullptr;
}

std::string ProtocolList(bool decoding, std::string (*describe)(const ProtocolRow& row), const char* lastJoint)
{
    std::vector<std::string> names;
    for (const ProtocolRow& row : kProtocols) {
        if ((row.makeParser != nullptr) == decoding)
            names.push_back(describe(row));
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? lastJoint : ", ") + names[i];
    return text;
}

std::unique_ptr<IRecordParser> MakeParser(ProtocolType type, DecoderParseState& state)
{
    const ProtocolRow* row = FindProtocol(type);
    return row != nullptr && row->makeParser != nullptr ? row->makeParser(state) : nullptr;
}
