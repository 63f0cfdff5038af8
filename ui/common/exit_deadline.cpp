#include "ui/common/exit_deadline.h"

namespace {

// The count-down thread either sees the disarm at once or ends the process; this only
// bounds the wait for it to leave.
constexpr unsigned kCountDownLeaveMs = 2000;

}  // namespace

CExitDeadline::CExitDeadline(CAppRegistry& registry, unsigned nDeadlineMs)
    : m_registry(registry), m_nDeadlineMs(nDeadlineMs)
{
}

CExitDeadline::~CExitDeadline()
{
    Disarm();
}

void CExitDeadline::Arm()
{
    if (m_hCountDown)
        return;
    m_hDisarmed = plat::CreateEvent(nullptr, true, false);
    if (!m_hDisarmed)
        return;
    m_hCountDown = plat::BeginThreadSuspended(&CExitDeadline::CountDownProc, this);
    if (!m_hCountDown || !plat::ResumeThread(m_hCountDown)) {
        plat::CloseThreadHandle(m_hCountDown);
        m_hCountDown = nullptr;
        plat::CloseEvent(m_hDisarmed);
        m_hDisarmed = nullptr;
    }
}

void CExitDeadline::Disarm()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bDisarmed = true;
    }
    if (!m_hCountDown)
        return;
    plat::SetEvent(m_hDisarmed);
    if (plat::WaitForThread(m_hCountDown, kCountDownLeaveMs) != plat::WaitResult::Signalled) {
        // It cannot still be counting; the handle goes, the thread keeps its own reference.
        plat::CloseThreadHandle(m_hCountDown);
        m_hCountDown = nullptr;
        return;  // the event stays with it
    }
    plat::CloseThreadHandle(m_hCountDown);
    m_hCountDown = nullptr;
    plat::CloseEvent(m_hDisarmed);
    m_hDisarmed = nullptr;
}

void CExitDeadline::EndNow()
{
    // A count-down that has come to its end at this moment saves and ends itself; this
    // thread then waits here for the end.
    m_lock.lock();
    m_registry.Save();
    plat::EndProcessNow(0);
}

unsigned CExitDeadline::CountDownProc(void* arg)
{
    CExitDeadline& self = *static_cast<CExitDeadline*>(arg);
    if (plat::WaitForEvent(self.m_hDisarmed, self.m_nDeadlineMs) != plat::WaitResult::Timeout)
        return 0;
    std::lock_guard<std::mutex> guard(self.m_lock);
    if (self.m_bDisarmed)
        return 0;
    // The window's end has gone on for too long: something it waits for will not come.
    self.m_registry.Save();
    plat::EndProcessNow(0);
}
