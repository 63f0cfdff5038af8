#include "core/run/run_settings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "links/tcp_rules.h"
#include "platform/printable_text.h"

namespace {

constexpr int kHighestComPort = 255;
constexpr int kHighestTcpPort = 65535;
constexpr std::size_t kHighestTcpPortDigits = 5;
/// What the start command reads an address into: a longer text is cut there.
constexpr std::size_t kAddressBuffer = 256;

const SettingDefaults& DefaultsOf(SettingsReader reader)
{
    return reader == SettingsReader::MainWindow ? kMainWindowDefaults : kStartCommandDefaults;
}

/// "3 (AMB Tranx-2/Compatibility)": a protocol as the settings store it.
std::string NumberAndName(const ProtocolRow& row)
{
    return std::to_string(SettingValue(row.type)) + " (" + row.name + ")";
}

/// Off unless someone set it: read without storing, so that the keys a first start
/// stores stay what they were before there was a web page.
std::string ReadWebListen(CAppRegistry& registry)
{
    return registry.GetStringIfSet(kRootMiscl, kSubKeyMiscl, kKeyWebListen);
}

/// The same for the silence limit, newer than a first start's keys too.
int ReadSilenceLimit(CAppRegistry& registry)
{
    int seconds = kSilenceDefaultS;
    registry.GetIntIfSet(kRootMiscl, kSubKeyMiscl, kKeySilenceS, seconds);
    return seconds;
}

}  // namespace

int ReadSettingInt(CAppRegistry& registry, const char* key, int defaultValue)
{
    int value = defaultValue;
    registry.GetInt(kRootMiscl, kSubKeyMiscl, key, value, defaultValue);
    return value;
}

std::string ReadSettingText(CAppRegistry& registry, const char* key, const char* defaultText)
{
    char text[kAddressBuffer];
    std::memset(text, 0, sizeof text);
    int length = 0;
    registry.GetString(kRootMiscl, kSubKeyMiscl, key, text, defaultText, length);
    return text;
}

int ReadMinLapMs(CAppRegistry& registry)
{
    int value = kMinLapMsOff;
    registry.GetIntIfSet(kRootMiscl, kSubKeyMiscl, kKeyMinLapMs, value);
    return value;
}

bool MinLapMsInRange(int ms)
{
    return ms >= kMinLapMsOff && ms <= kMinLapMsHighest;
}

RunSettings ReadRunSettings(CAppRegistry& registry, SettingsReader reader, RunSettingsPart part)
{
    const SettingDefaults& defaults = DefaultsOf(reader);
    RunSettings settings;
    settings.nTxPort = defaults.nComPortTolTx;
    settings.nComType = defaults.nComType;
    settings.protocol = static_cast<ProtocolType>(defaults.nProtocolType);
    settings.nSourcePort = defaults.nComType == kComSerial ? defaults.nComPortDec : defaults.nIPPort;
    settings.bReconnect = kReconnectDefault != 0;
    if (part == RunSettingsPart::WebListenOnly) {
        settings.strWebListen = ReadWebListen(registry);
        return settings;
    }
    settings.nTxPort = ReadSettingInt(registry, kKeyComPortTolTx, defaults.nComPortTolTx);
    if (part == RunSettingsPart::TxPortOnly)
        return settings;

    // The window has always shown the link type before the protocol; the start command
    // has always taken the protocol first.
    if (reader == SettingsReader::MainWindow) {
        settings.nComType = ReadSettingInt(registry, kKeyComType, defaults.nComType);
        settings.protocol =
            static_cast<ProtocolType>(ReadSettingInt(registry, kKeyProtocolType, defaults.nProtocolType));
    } else {
        settings.protocol =
            static_cast<ProtocolType>(ReadSettingInt(registry, kKeyProtocolType, defaults.nProtocolType));
        settings.nComType = ReadSettingInt(registry, kKeyComType, defaults.nComType);
    }
    if (settings.nComType == kComSerial) {
        settings.nSourcePort = ReadSettingInt(registry, kKeyComPortDec, defaults.nComPortDec);
    } else {
        settings.nSourcePort = ReadSettingInt(registry, kKeyIPPort, defaults.nIPPort);
        settings.strAddress = ReadSettingText(registry, kKeyIPAddress, defaults.szIPAddress);
    }
    // Read last, so that the keys a first look at the settings always stored keep their
    // order.
    settings.bReconnect = ReadSettingInt(registry, kKeyReconnect, kReconnectDefault) != 0;
    settings.nMinLapMs = ReadMinLapMs(registry);
    settings.nSilenceS = ReadSilenceLimit(registry);
    settings.strWebListen = ReadWebListen(registry);
    return settings;
}

std::vector<RunProblem> WhyRunCannotWork(const RunSettings& settings, RunSettingsPart part)
{
    using Kind = RunProblem::Kind;
    std::vector<RunProblem> problems;
    if (part == RunSettingsPart::WebListenOnly) {
        WebListenAddress address;
        if (!settings.strWebListen.empty() && !ParseWebListen(settings.strWebListen, address))
            problems.push_back({Kind::WebListenNotAnAddress,
                                settings.strWebListenFrom + " \"" + settings.strWebListen
                                    + "\": not an address and port; write it as 127.0.0.1:8080 (this machine only) "
                                      "or 0.0.0.0:8080 (every network of the machine)"});
        return problems;
    }
    const int txPort = settings.nTxPort;
    if (txPort <= 0 || txPort > kHighestComPort)
        problems.push_back({txPort == 0 ? Kind::TxPortNotChosen : Kind::TxPortOutOfRange,
                            "no transmitter port (ComPortTolTx " + std::to_string(txPort)
                                + "): set ComPortTolTx to the display's COM number, 1 to 255"});
    if (part == RunSettingsPart::TxPortOnly)
        return problems;

    if (!DecodesPassings(settings.protocol)) {
        const ProtocolRow* row = FindProtocol(settings.protocol);
        problems.push_back(
            {Kind::DecodesNothing, "the protocol " + (row != nullptr ? "\"" + std::string(row->name) + "\" " : "")
                                       + "(ProtocolType " + std::to_string(SettingValue(settings.protocol))
                                       + ") decodes no passings; " + ProtocolList(false, &NumberAndName, " and ")
                                       + " are the ones that decode nothing: set ProtocolType to "
                                       + ProtocolList(true, &NumberAndName, " or ")});
    }

    if (settings.nComType == kComSerial) {
        const int port = settings.nSourcePort;
        if (port <= 0 || port > kHighestComPort)
            problems.push_back(
                {Kind::DecoderPortOutOfRange, "no decoder port (ComPortDec " + std::to_string(port)
                                                  + "): set ComPortDec to the decoder's COM number, 1 to 255"});
    } else if (settings.nComType == kComNetwork) {
        std::uint32_t parsed = 0;
        if (!ParseDecoderAddress(settings.strAddress.c_str(), parsed))
            problems.push_back({Kind::DecoderAddressNotSet,
                                "no decoder address (IPAddress \"" + plat::PrintableText(settings.strAddress)
                                    + "\"): set IPAddress to the decoder's IPv4 address, such as 192.168.1.20"});
        const int port = settings.nSourcePort;
        if (port <= 0 || port > kHighestTcpPort)
            problems.push_back(
                {Kind::DecoderTcpPortOutOfRange, "no decoder TCP port (IPPort " + std::to_string(port)
                                                     + "): set IPPort to the decoder's port, 1 to 65535"});
    } else {
        problems.push_back({Kind::NoLinkType, "ComType " + std::to_string(settings.nComType)
                                                  + " is no link type: set ComType to 0 (Network) or 1 (Serial)"});
    }
    if (!MinLapMsInRange(settings.nMinLapMs))
        problems.push_back({Kind::MinLapOutOfRange, "no minimum lap (MinLapMs " + std::to_string(settings.nMinLapMs)
                                                        + "): set MinLapMs to " + std::to_string(kMinLapMsOff)
                                                        + " (off) to " + std::to_string(kMinLapMsHighest)
                                                        + " milliseconds"});
    if (settings.nSilenceS < 0 || settings.nSilenceS > kSilenceMostS)
        problems.push_back({Kind::SilenceOutOfRange,
                            "SilenceS " + std::to_string(settings.nSilenceS)
                                + " is no time to wait for the decoder: set SilenceS to the seconds it may send "
                                  "nothing, 1 to "
                                + std::to_string(kSilenceMostS) + ", or 0 never to call it silent (without it: "
                                + std::to_string(kSilenceDefaultS) + ")"});
    return problems;
}

bool HasProblem(const std::vector<RunProblem>& problems, RunProblem::Kind kind)
{
    return std::any_of(problems.begin(), problems.end(), [kind](const RunProblem& p) { return p.kind == kind; });
}

std::string WebListenAddress::Text() const
{
    return std::to_string(nAddress >> 24) + "." + std::to_string((nAddress >> 16) & 0xFF) + "."
           + std::to_string((nAddress >> 8) & 0xFF) + "." + std::to_string(nAddress & 0xFF) + ":"
           + std::to_string(nPort);
}

bool ParseWebListen(const std::string& text, WebListenAddress& address)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find('\0') != std::string::npos)
        return false;
    std::uint32_t ip = 0;
    if (!ParseIpv4Address(text.substr(0, colon).c_str(), ip))
        return false;
    // Digits only, none leading with 0: no sign, no blanks, nothing stoul would skip.
    const std::string port = text.substr(colon + 1);
    if (port.empty() || port.size() > kHighestTcpPortDigits || port.find_first_not_of("0123456789") != std::string::npos
        || port[0] == '0')
        return false;
    const unsigned long number = std::stoul(port);
    if (number > static_cast<unsigned long>(kHighestTcpPort))
        return false;
    address.nAddress = ip;
    address.nPort = static_cast<std::uint16_t>(number);
    return true;
}
