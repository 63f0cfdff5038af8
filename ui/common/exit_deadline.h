#pragma once
// EXIT ends the process within a bound, whatever a driver does. Stopping a run waits for
// the reader and the writer within their bounds and gives up on a thread that does not
// end, but a thread given up on may still be inside the engine, and closing a port may
// itself hang in a driver. Once the window begins to end, a thread of this object's own
// counts down; if the process is still there when the time is up, the settings are saved
// and the process ends at once, without destroying anything a stuck thread may still use.
//
// Threading: Arm, Disarm and EndNow run on the user-interface thread; the count-down runs
// on a thread of its own and uses the settings only after the user-interface thread has
// stopped using them (from Arm on it only ends the window, stops the run and destroys it).

#include "platform/platform.h"
#include "settings/app_registry.h"

#include <mutex>

class CExitDeadline {
public:
    /// From the window's end to the process's end, with room under the 10 s the
    /// operator is promised for the save and the end itself.
    static constexpr unsigned kDeadlineMs = 8000;

    explicit CExitDeadline(CAppRegistry& registry, unsigned nDeadlineMs = kDeadlineMs);
    /// Disarms.
    ~CExitDeadline();
    CExitDeadline(const CExitDeadline&) = delete;
    CExitDeadline& operator=(const CExitDeadline&) = delete;

    /// Starts the count-down; later calls change nothing.
    void Arm();
    /// The end came in time: the count-down stops, and the settings are left to be saved
    /// the usual way, at the settings object's destruction.
    void Disarm();
    /// Saves the settings and ends the process now, for an end that cannot be finished
    /// the usual way (a thread still inside what would be destroyed).
    [[noreturn]] void EndNow();

private:
    static unsigned CountDownProc(void* arg);

    CAppRegistry& m_registry;
    const unsigned m_nDeadlineMs;
    /// Held while the settings are saved for the end, and while disarming: a save and
    /// the end never meet a Disarm half way.
    std::mutex m_lock;
    bool m_bDisarmed = false;
    plat::EventHandle m_hDisarmed = nullptr;
    plat::ThreadHandle m_hCountDown = nullptr;
};
