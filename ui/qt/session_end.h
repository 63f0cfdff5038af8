#pragma once
// How the end of the session reaches the window on Linux: SIGTERM, SIGHUP and SIGINT
// (what a logout, a shutdown, a closed terminal or Ctrl+C sends) and the session
// manager's quit. A signal handler may call nothing of the toolkit, so it only writes a
// byte to a pipe, which the event loop watches.
//
// Threading contract: made, used and destroyed on the user-interface thread.

#include <QObject>

#include <csignal>

class QSocketNotifier;

class CSessionEnd : public QObject {
    Q_OBJECT

public:
    /// Watches for the session's end from now on; only one object may do so at a time.
    explicit CSessionEnd(QObject* pParent = nullptr);
    /// The signals take their earlier handling back.
    ~CSessionEnd() override;
    CSessionEnd(const CSessionEnd&) = delete;
    CSessionEnd& operator=(const CSessionEnd&) = delete;

signals:
    /// The session ends: a signal came, or the session manager said quit. Once.
    void Ending();
    /// The session manager asks for what is to be kept to be saved now; the session may
    /// still be cancelled and go on.
    void SaveRequested();

protected:
    /// The session manager's quit arrives as a Quit event to the application, which no
    /// loop of this program would act on: the main window runs its own.
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void OnSignalled();
    void End();

    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_pNotifier = nullptr;
    struct sigaction m_previous[3] = {};
    bool m_bEnded = false;
};
