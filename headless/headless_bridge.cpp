#include "headless/headless_bridge.h"

#include <chrono>
#include <cstdint>
#include <utility>

#include "core/run/setting_defaults.h"
#include "links/tcp_rules.h"

namespace {

// The protocols whose records are decoded; the others are stored but yield nothing.
constexpr int kTranx2 = 3;
constexpr int kTranx25 = 4;

constexpr int kHighestComPort = 255;

int ReadInt(CAppRegistry& settings, const char* key, int defaultValue)
{
    int value = defaultValue;
    settings.GetInt(kRootMiscl, kSubKeyMiscl, key, value, defaultValue);
    return value;
}

std::string ReadAddress(CAppRegistry& settings)
{
    char address[256] = {};
    int length = 0;
    settings.GetString(kRootMiscl, kSubKeyMiscl, kKeyIPAddress, address, kStartCommandDefaults.szIPAddress, length);
    return address;
}

// At the end, how long the journal's last lines get to reach its file and the output.
constexpr unsigned kJournalFlushMs = 1000;

std::string Seconds(unsigned ms)
{
    return std::to_string(ms / 1000) + " s";
}

}  // namespace

std::vector<std::string> SettingsThatCannotWork(CAppRegistry& settings, const CBridgeEngine& engine)
{
    std::vector<std::string> problems;
    const int txPort = ReadInt(settings, kKeyComPortTolTx, kStartCommandDefaults.nComPortTolTx);
    if (txPort <= 0 || txPort > kHighestComPort)
        problems.push_back("no transmitter port (ComPortTolTx " + std::to_string(txPort)
                           + "): set ComPortTolTx to the display's COM number, 1 to 255");

    const int protocol = ReadInt(settings, kKeyProtocolType, kStartCommandDefaults.nProtocolType);
    if (protocol != kTranx2 && protocol != kTranx25) {
        const bool named = protocol >= 0 && static_cast<std::size_t>(protocol) < engine.m_protocols.size();
        problems.push_back("the protocol "
                           + (named ? "\"" + engine.m_protocols[static_cast<std::size_t>(protocol)] + "\" " : "")
                           + "(ProtocolType " + std::to_string(protocol) + ") decodes no passings: set ProtocolType to "
                           + std::to_string(kTranx2) + " (" + engine.m_protocols[kTranx2] + ") or "
                           + std::to_string(kTranx25) + " (" + engine.m_protocols[kTranx25] + ")");
    }

    const int comType = ReadInt(settings, kKeyComType, kStartCommandDefaults.nComType);
    if (comType == kComSerial) {
        const int port = ReadInt(settings, kKeyComPortDec, kStartCommandDefaults.nComPortDec);
        if (port <= 0 || port > kHighestComPort)
            problems.push_back("no decoder port (ComPortDec " + std::to_string(port)
                               + "): set ComPortDec to the decoder's COM number, 1 to 255");
    } else if (comType == kComNetwork) {
        const std::string address = ReadAddress(settings);
        std::uint32_t parsed = 0;
        if (!ParseDecoderAddress(address.c_str(), parsed))
            problems.push_back("no decoder address (IPAddress \"" + address
                               + "\"): set IPAddress to the decoder's IPv4 address, such as 192.168.1.20");
        const int port = ReadInt(settings, kKeyIPPort, kStartCommandDefaults.nIPPort);
        if (port <= 0 || port > 65535)
            problems.push_back("no decoder TCP port (IPPort " + std::to_string(port)
                               + "): set IPPort to the decoder's port, 1 to 65535");
    } else {
        problems.push_back("ComType " + std::to_string(comType)
                           + " is no link type: set ComType to 0 (Network) or 1 (Serial)");
    }
    return problems;
}

void CJournalPrinter::OnJournalEvent(const std::string& line, const JournalEvent&)
{
    // One write for the line and its end, flushed at once: a reader of a pipe gets each
    // line when it happens and never half of one.
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), m_out);
    std::fflush(m_out);
}

CHeadlessBridge::CHeadlessBridge(CAppRegistry& settings, std::string settingsName, IHeadlessHost& host,
                                 RunJournalOptions journalOptions)
    : m_settings(settings), m_strSettingsName(std::move(settingsName)), m_host(host),
      m_journal(std::move(journalOptions))
{
    m_journal.AddListener(&m_printer);
    m_engine.SetJournal(&m_journal);
}

CHeadlessBridge::~CHeadlessBridge()
{
    m_engine.Stop();
    m_journal.Flush(kJournalFlushMs);
    m_journal.RemoveListener(&m_printer);
}

void CHeadlessBridge::RequestStop()
{
    m_bStopRequested.store(true);
    m_engine.CancelStart();
}

int CHeadlessBridge::Run()
{
    const std::vector<std::string> problems = SettingsThatCannotWork(m_settings, m_engine);
    for (const std::string& problem : problems)
        m_host.Say(m_strSettingsName + ": " + problem);
    if (!problems.empty())
        return kHeadlessCannotWork;

    // A decoder that is not there yet (switched on a moment after the box) is waited
    // for as the engine waits for a lost one.
    for (unsigned nTry = 0;; ++nTry) {
        if (m_bStopRequested.load())
            return kHeadlessCleanEnd;
        m_strWarning.clear();
        m_strWarningDetail.clear();
        const StartOutcome outcome = RunStartCommand(m_engine, *this, m_settings);
        if (outcome == StartOutcome::Started)
            break;
        if (outcome == StartOutcome::NotConfigured)
            return kHeadlessCannotWork;  // checked above; a file changed meanwhile is not read again
        if (outcome == StartOutcome::TxPortFailed) {
            const int txPort = ReadInt(m_settings, kKeyComPortTolTx, kStartCommandDefaults.nComPortTolTx);
            m_host.Say(m_strWarning + " The transmitter port " + m_host.PortName(txPort) + " does not open"
                       + (m_strWarningDetail.empty() ? std::string(".") : ": " + m_strWarningDetail));
            return kHeadlessTxPortFailed;
        }
        // The decoder cannot be reached, or a stop request cut the connect short.
        if (m_bStopRequested.load())
            return kHeadlessCleanEnd;
        const unsigned delay = CBridgeEngine::RetryDelayMs(nTry);
        m_host.Say(m_strWarning + " The decoder " + DecoderName() + " cannot be reached"
                   + (m_strWarningDetail.empty() ? std::string() : " (" + m_strWarningDetail + ")")
                   + "; trying again in " + Seconds(delay) + ".");
        if (WaitForStop(delay))
            return kHeadlessCleanEnd;
    }

    // From here a lost decoder is the engine's to get back; the journal says when.
    m_host.Say("running: decoder " + DecoderName() + ", transmitter "
               + m_host.PortName(ReadInt(m_settings, kKeyComPortTolTx, kStartCommandDefaults.nComPortTolTx)));
    for (;;) {
        const HeadlessEvent event = m_host.Wait(plat::kInfinite);
        if (event.kind == HeadlessEvent::Kind::Stop) {
            Stop(event.why, event.nSendMs);
            return kHeadlessCleanEnd;
        }
        if (event.kind == HeadlessEvent::Kind::EngineMessage)
            OnEngineMessage(event.message);
    }
}

void CHeadlessBridge::EndNow(const std::string& why, unsigned nSendMs)
{
    RequestStop();
    Stop(why, nSendMs);
}

bool CHeadlessBridge::WaitForStop(unsigned ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return m_bStopRequested.load();
        const HeadlessEvent event = m_host.Wait(static_cast<unsigned>(left.count()));
        if (event.kind == HeadlessEvent::Kind::Stop) {
            Stop(event.why, 0);
            return true;
        }
        if (event.kind == HeadlessEvent::Kind::EngineMessage)
            OnEngineMessage(event.message);
    }
}

void CHeadlessBridge::OnEngineMessage(unsigned message)
{
    // As the window does first thing, so the next message of the kind may come. The
    // lamps' messages and the link's and the line's changes need nothing more here: the
    // journal's lines say what happened, and the engine rides out a lost link itself.
    m_engine.MessageHandled(message);
}

void CHeadlessBridge::Stop(const std::string& why, unsigned nSendMs)
{
    if (m_bStopped)
        return;
    m_bStopped = true;
    const bool running = m_engine.IsRunning();
    m_host.Say("ending (" + why + ")"
               + (running ? "; records still waiting for the display get " + Seconds(nSendMs) + " to go out" : ""));
    m_engine.Stop(nSendMs);
    // The process may end right after (the session's end): the run's stop line first.
    m_journal.Flush(kJournalFlushMs);
}

std::string CHeadlessBridge::DecoderName()
{
    if (ReadInt(m_settings, kKeyComType, kStartCommandDefaults.nComType) == kComSerial)
        return m_host.PortName(ReadInt(m_settings, kKeyComPortDec, kStartCommandDefaults.nComPortDec));
    return ReadAddress(m_settings) + ":"
           + std::to_string(ReadInt(m_settings, kKeyIPPort, kStartCommandDefaults.nIPPort));
}
