#include "tools/decoder_sim/decoder_records.h"

#include <cstdio>

std::string BuildTranx2Record(const DecoderPassing& passing)
{
    char text[64];
    std::snprintf(text, sizeof text, "$%02X%02X%06X%08X%02X%02X\r\n", passing.decoderId & 0xFFu,
                  passing.sequence & 0xFFu, passing.transponder & 0xFFFFFFu, passing.timeMs, passing.hits & 0xFFu,
                  passing.strength & 0xFFu);
    return text;
}

std::string Tranx25Check(const std::string& body)
{
    unsigned sum = 0;
    for (unsigned char c : body)
        sum += c;
    char text[8];
    std::snprintf(text, sizeof text, "%04X", sum & 0xFFFFu);
    return text;
}

std::string BuildTranx25Record(const DecoderPassing& passing)
{
    // Milliseconds split in integers: a double would print 0.0005 steps unevenly.
    char body[128];
    std::snprintf(body, sizeof body, "@\t%u\t%u\t%u\t%u.%03u\t%u\t%u\t%u\t", passing.decoderId, passing.sequence,
                  passing.transponder, passing.timeMs / 1000u, passing.timeMs % 1000u, passing.hits, passing.strength,
                  passing.status);
    return std::string("\x01") + body + Tranx25Check(body) + "\r\n";
}

std::string BuildRecord(DecoderProtocol protocol, const DecoderPassing& passing)
{
    return protocol == DecoderProtocol::Tranx2 ? BuildTranx2Record(passing) : BuildTranx25Record(passing);
}

std::string StatusMarkRecord()
{
    return "#\r\n";
}

const char* ProtocolName(DecoderProtocol protocol)
{
    return protocol == DecoderProtocol::Tranx2 ? "tranx2" : "tranx25";
}

bool ProtocolFromName(const std::string& name, DecoderProtocol& protocol)
{
    for (DecoderProtocol candidate : {DecoderProtocol::Tranx2, DecoderProtocol::Tranx25}) {
        if (name == ProtocolName(candidate)) {
            protocol = candidate;
            return true;
        }
    }
    return false;
}
