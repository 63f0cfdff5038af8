#pragma once
// The bridge's web view: a read-only page of the current run for any screen on the
// track's network (a phone, the commentators' laptop), served by the bridge itself when
// the setting WebListen (or --web) names an address, and off when it is empty.
//
//   /                    the page (HTML; its script and style at /page.js, /page.css)
//   /events              the run as it goes, as server-sent events
//   /status.json         the same state at once, with the version and the run's start
//   /journal/today.tsv   today's journal file as it is on disk
//
// Only GET and HEAD, nothing a request can change. At most kMaxEventStreams pages watch
// at once; requests, connections and the time a request may take are bounded.
//
// Threading contract: construction, Listen, StopServing and destruction belong to the
// owner's thread (the user-interface thread). The journal calls the listener on its own
// thread and SetStatusMarks may come from any thread; both only take a short lock. The
// server runs on threads of its own that read a copy of the state and never touch the
// engine: a browser that stalls holds up none of the bridge's threads.

#include "core/journal/run_journal.h"
#include "core/run/run_settings.h"
#include "web/web_state.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CWebServer;

class CWebView {
public:
    /// Pages that may watch the run at once; one more gets 503.
    static constexpr std::size_t kMaxEventStreams = 16;

    /// `version` is what the page and status.json say the program is.
    explicit CWebView(std::string version);
    /// Stops serving.
    ~CWebView();
    CWebView(const CWebView&) = delete;
    CWebView& operator=(const CWebView&) = delete;

    /// What the journal hands every event to (CRunJournal::AddListener).
    IRunJournalListener& JournalListener() { return m_state; }
    /// The journal whose day file /journal/today.tsv serves and whose state the page
    /// shows; null for none. While not serving.
    void SetJournal(const CRunJournal* journal) { m_state.SetJournal(journal); }
    /// The status marks of the current run, as the engine counts them.
    void SetStatusMarks(unsigned long nMarks) { m_state.SetStatusMarks(nMarks); }

    /// Serves where `settings` say (RunSettings::strWebListen, "ADDRESS:PORT"), or stops
    /// serving when that is empty; already serving at that address, it goes on as it is.
    /// Returns empty when it serves (or is to be off), else one line for people: the
    /// address as what gave it names it (RunSettings::strWebListenFrom), the reason
    /// (WhyRunCannotWork's for an address that does not read, the system's for one that
    /// cannot be had) and what to do. After a failure nothing is served.
    std::string Listen(const RunSettings& settings);
    /// Ends every page's stream and stops listening; waits for the server's threads.
    void StopServing();
    /// Where it serves ("127.0.0.1:8080"); empty while off.
    std::string ServingAt() const;

private:
    CWebState m_state;
    std::unique_ptr<CWebServer> m_server;
    std::string m_strServingAt;
};
