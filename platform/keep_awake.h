#pragma once
// Keeps the machine from sleeping while a run goes on: serial and network traffic are
// no user activity, so a laptop on its power plan would sleep in the middle of a race
// and every passing after that would be lost. The display may still turn off.
//
// Windows: SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) while held, and
// ES_CONTINUOUS again when released. The system keeps that state per thread and drops
// it when the thread ends, so Hold and Release belong on a thread that lives as long as
// the hold does: the bridge calls them on the user-interface thread, which lives for the
// whole program.
// Linux: a logind inhibitor lock ("sleep:idle", mode "block") taken on the system bus
// and released by closing the file descriptor logind hands over. Where no logind answers
// the bridge runs as before, and says once on standard error what could not be asked and
// what that means for a race.
//
// Threading contract: one object is used by one thread at a time.

namespace plat {

class CKeepAwake {
public:
    CKeepAwake() = default;
    /// Releases a hold still taken.
    ~CKeepAwake();
    CKeepAwake(const CKeepAwake&) = delete;
    CKeepAwake& operator=(const CKeepAwake&) = delete;

    /// Asks the system not to sleep until Release. True when the system took the
    /// request (also when it was already held); false when it cannot be asked.
    bool Hold();
    /// Lets the system sleep again; nothing when not held.
    void Release();
    bool IsHeld() const { return m_bHeld; }

private:
    bool m_bHeld = false;
#ifndef _WIN32
    int m_fd = -1;  ///< logind's end of the inhibitor lock
#endif
};

}  // namespace plat
