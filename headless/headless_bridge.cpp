#include "headless/headless_bridge.h"

#include <chrono>
#include <cstdint>
#include <utility>

#include "app/program_command_line.h"
#include "core/run/message_detail.h"
#include "core/run/run_settings.h"
#include "platform/printable_text.h"
#include "platform/program_lines.h"

namespace {

// At the end, how long the journal's last lines get to reach its file and the output.
constexpr unsigned kJournalFlushMs = 1000;
// ... and then to be taken by whoever reads standard output, which may never come.
constexpr unsigned kPrinterDrainMs = 500;

std::string Seconds(unsigned ms)
{
    return std::to_string(ms / 1000) + " s";
}

}  // namespace

bool SettingsServeARun(const CAppRegistry& settings, const std::string& settingsName, IHeadlessHost& host)
{
    const CRegFile& file = settings.RegFile();
    const std::string name =
        plat::PrintableText(settingsName.empty() ? std::string("the settings file") : settingsName) + ": ";
    if (!file.LoadErrorMessage().empty()) {
        std::string line = name + file.LoadErrorMessage();
        if (file.LoadErrorCause() == FileCause::fileNotFound)
            line += " Make it " + host.HowToMakeSettings(settingsName) + ".";
        else if (!file.LoadErrorReason().empty())
            line += " (" + ReasonPhrase(file.LoadErrorReason()) + ")";
        host.Say(line);
        return false;
    }
    if (!file.LoadDamage().empty()) {
        host.Say(name + "the settings file is damaged: " + file.LoadDamage()
                 + ". No run starts from it until it is put right: put a good copy in its place, or remove it and make "
                   "it again "
                 + host.HowToMakeSettings(settingsName) + ".");
        return false;
    }
    if (!file.LoadOddity().empty())
        host.Say(name + "the settings file is not as the bridge writes it: " + file.LoadOddity()
                 + "; the run uses the values as read.");
    return true;
}

CStderrPrinter::CStderrPrinter(std::string program) : m_strProgram(std::move(program)), m_printer(stderr, kCapacity)
{
    plat::SetStderrSink([this](const std::string& line) { m_printer.Print(line); });
}

CStderrPrinter::~CStderrPrinter()
{
    plat::SetStderrSink({});
    m_printer.Finish(kPrinterDrainMs);
}

CJournalPrinter::CJournalPrinter(std::FILE* out, std::function<void(const CLinePrinter::NotPrinted&)> say)
    : m_printer(out, kCapacity, std::move(say))
{
}

void CJournalPrinter::OnJournalEvent(const std::string& line, const JournalEvent&)
{
    m_printer.Print(line);
}

CHeadlessBridge::CHeadlessBridge(CAppRegistry& settings, std::string settingsName, IHeadlessHost& host,
                                 RunJournalOptions journalOptions, std::optional<std::string> web)
    : m_settings(settings), m_strSettingsName(std::move(settingsName)), m_host(host),
      m_printer(stdout, [this](const CLinePrinter::NotPrinted& what) { SayNotPrinted(what); }), m_web(std::move(web)),
      m_webView(journalOptions.version), m_journal(std::move(journalOptions))
{
    m_journal.AddListener(&m_printer);
    m_webView.SetJournal(&m_journal);
    m_journal.AddListener(&m_webView.JournalListener());
    m_engine.SetJournal(&m_journal);
}

CHeadlessBridge::~CHeadlessBridge()
{
    m_engine.Stop();
    m_journal.Flush(kJournalFlushMs);
    // The pages see the run's stop before the server goes.
    m_webView.StopServing();
    m_journal.RemoveListener(&m_webView.JournalListener());
    m_journal.RemoveListener(&m_printer);
    m_printer.Finish(kPrinterDrainMs);
}

void CHeadlessBridge::SayNotPrinted(const CLinePrinter::NotPrinted& what)
{
    // The journal thread or the printer's: the journal's state may be asked from any.
    const std::string kept = m_journal.IsOn() ? "the journal's day file " + m_journal.FilePath() + " has them"
                                              : "the journal is off (" + m_journal.OffReason() + ")";
    if (what.when == CLinePrinter::NotPrinted::When::began) {
        m_host.Say("standard output does not take the journal's lines (whoever reads it has stopped): they are not "
                   "printed until it does; "
                   + kept);
        return;
    }
    m_host.Say(std::to_string(what.nLines) + (what.nLines == 1 ? " journal line was" : " journal lines were")
               + " not printed on standard output, which did not take them; " + kept);
}

void CHeadlessBridge::RequestStop(const std::string& why)
{
    {
        std::lock_guard<std::mutex> lock(m_stopLock);
        if (m_strStopWhy.empty())
            m_strStopWhy = why;
    }
    m_bStopRequested.store(true);
    m_engine.CancelStart();
}

int CHeadlessBridge::EndEarly()
{
    std::string why;
    {
        std::lock_guard<std::mutex> lock(m_stopLock);
        why = m_strStopWhy;
    }
    Stop(why.empty() ? std::string("asked to end") : why, 0);
    return kHeadlessCleanEnd;
}

int CHeadlessBridge::Run()
{
    // Read as the start command reads them, so a missing value is taken as a start takes
    // it (and stored in memory only: these settings are never written).
    const RunSettings settings = Settings();
    const std::vector<RunProblem> problems = WhyRunCannotWork(settings);
    for (const RunProblem& problem : problems)
        m_host.Say(m_strSettingsName + ": " + problem.text);
    if (!problems.empty())
        return kHeadlessCannotWork;
    // Its line names the address as WebListen or --web, not the file: the one that
    // gave it.
    const std::string webProblem = m_webView.Listen(settings);
    if (!webProblem.empty()) {
        m_host.Say(webProblem);
        return kHeadlessCannotWork;
    }
    if (!m_webView.ServingAt().empty())
        m_host.Say("serving the web page on " + m_webView.ServingAt());

    // A decoder that is not there yet (switched on a moment after the box) is waited
    // for as the engine waits for a lost one.
    for (unsigned nTry = 0;; ++nTry) {
        if (m_bStopRequested.load())
            return EndEarly();
        m_strWarning.clear();
        m_strWarningDetail.clear();
        const StartOutcome outcome = RunStartCommand(m_engine, *this, m_settings);
        if (outcome == StartOutcome::Started)
            break;
        if (outcome == StartOutcome::NotConfigured)
            return kHeadlessCannotWork;  // checked above; a file changed meanwhile is not read again
        if (outcome == StartOutcome::TxPortFailed) {
            m_host.Say(m_strWarning + " The transmitter port " + m_host.PortName(Settings().nTxPort) + " does not open"
                       + (m_strWarningDetail.empty() ? std::string(".") : ": " + m_strWarningDetail));
            return kHeadlessTxPortFailed;
        }
        // The decoder cannot be reached, or a stop request cut the connect short.
        if (m_bStopRequested.load())
            return EndEarly();
        const unsigned delay = CBridgeEngine::RetryDelayMs(nTry);
        m_host.Say(m_strWarning + " The decoder " + DecoderName() + " cannot be reached"
                   + (m_strWarningDetail.empty() ? std::string() : " (" + m_strWarningDetail + ")")
                   + "; trying again in " + Seconds(delay) + ".");
        if (WaitForStop(delay))
            return EndEarly();
    }

    // From here a lost decoder is the engine's to get back; the journal says when.
    m_host.Say("running: decoder " + DecoderName() + ", transmitter " + m_host.PortName(Settings().nTxPort));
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
    RequestStop(why);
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
    // Only the engine counts status marks as they come; the web page shows them so.
    if (message == WM_STATUS_RECEIVED)
        m_webView.SetStatusMarks(m_engine.RunStatusMarks());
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

RunSettings CHeadlessBridge::Settings()
{
    RunSettings settings = ReadRunSettings(m_settings, SettingsReader::StartCommand);
    // For this run only: the settings file is never written.
    if (m_web) {
        settings.strWebListen = *m_web;
        settings.strWebListenFrom = kWebOption;
    }
    return settings;
}

std::string CHeadlessBridge::DecoderName()
{
    const RunSettings run = Settings();
    if (run.nComType == kComSerial)
        return m_host.PortName(run.nSourcePort);
    // The address is a text from the settings file: shown, never sent to the terminal.
    return plat::PrintableText(run.strAddress) + ":" + std::to_string(run.nSourcePort);
}
