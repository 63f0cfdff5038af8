#include "ui/qt/session_end.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The pipe's write end, for the handler; -1 while nobody watches.
volatile std::sig_atomic_t g_signalPipe = -1;

extern "C" void OnEndSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a byte that says the same.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe, &byte, 1);
    errno = savedErrno;
}

}  // namespace

CSessionEnd::CSessionEnd(QObject* pParent) : QObject(pParent)
{
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_signalPipe = m_pipe[1];
    m_pNotifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CSessionEnd::OnSignalled);

    struct sigaction action = {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the engine's threads must not see EINTR for this.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &m_previous[i]);

    if (auto* pApp = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(pApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { emit SaveRequested(); });
        pApp->installEventFilter(this);
    }
}

CSessionEnd::~CSessionEnd()
{
    if (m_pipe[1] < 0)
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &m_previous[i], nullptr);
    g_signalPipe = -1;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

bool CSessionEnd::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched == QCoreApplication::instance() && pEvent->type() == QEvent::Quit) {
        End();
        return true;
    }
    return QObject::eventFilter(pWatched, pEvent);
}

void CSessionEnd::OnSignalled()
{
    char bytes[16];
    while (::read(m_pipe[0], bytes, sizeof bytes) > 0) {}
    End();
}

void CSessionEnd::End()
{
    if (m_bEnded)
        return;
    m_bEnded = true;
    emit Ending();
}
