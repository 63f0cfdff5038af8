#pragma once
// Helpers for the window tests: settings in a private file, a private ports folder
// whose COM numbers name only the test's own pseudo-terminals, a watcher that answers
// modal boxes and dialogs the way a user would, and waits that keep the event loop
// running.

#include "core/device_rig.h"
#include "settings/app_registry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

/// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace window_test {

/// Runs the event loop until `done` holds or `timeoutMs` has passed.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

/// Runs the event loop for `ms` milliseconds.
inline void Pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

/// Settings in a file of their own, empty when the test starts.
class PrivateSettings {
public:
    PrivateSettings()
    {
        char pattern[] = "/tmp/vavi-window-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        Reload();
    }
    ~PrivateSettings()
    {
        m_registry.reset();
        std::remove(Path().c_str());
        ::rmdir(m_dir.c_str());
    }
    PrivateSettings(const PrivateSettings&) = delete;
    PrivateSettings& operator=(const PrivateSettings&) = delete;

    std::string Path() const { return m_dir + "/VavizodudOd.TOL"; }
    CAppRegistry& Registry() { return *m_registry; }

    /// Saves the settings as a normal exit does and reads them back from the file.
    void Reload()
    {
        m_registry.reset();
        m_registry = std::make_unique<CAppRegistry>(Path());
    }

    void Set(const char* key, int value) { m_registry->SetInt(kRootMiscl, kSubKeyMiscl, key, value); }
    void Set(const char* key, const char* text) { m_registry->SetString(kRootMiscl, kSubKeyMiscl, key, text); }

    /// "name=number" for every entry, or "name='text'" when it has a text, in store order.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> entries;
        for (const RegEntry& entry : m_registry->RegFile().Entries()) {
            entries.push_back(entry.valueName + "=" +
                              (entry.text.empty() ? std::to_string(entry.number) : "'" + entry.text + "'"));
        }
        return entries;
    }

private:
    std::string m_dir;
    std::unique_ptr<CAppRegistry> m_registry;
};

/// A ports folder in which only the test's own ports are present: every other COM
/// number that could name a device of this machine points nowhere.
class PrivatePorts {
public:
    PrivatePorts() = default;

    /// Makes COM<port> a fresh pseudo-terminal and returns it.
    rig::Pty& Add(int port)
    {
        m_ptys.push_back(std::make_unique<rig::Pty>());
        m_folder.Link(port, m_ptys.back()->SlaveName());
        m_present.insert(port);
        return *m_ptys.back();
    }
    /// The device on COM<port> is plugged in again: a fresh pseudo-terminal under the
    /// same number. The old one stays as it was left (unplugged or not).
    rig::Pty& Replug(int port)
    {
        m_ptys.push_back(std::make_unique<rig::Pty>());
        m_folder.Relink(port, m_ptys.back()->SlaveName());
        return *m_ptys.back();
    }
    /// Call once, after the last Add.
    void HideTheRest()
    {
        for (int port = 1; port <= 96; ++port) {
            if (!m_present.count(port))
                m_folder.Link(port, "/nonexistent/vavi-no-such-port");
        }
    }

private:
    rig::PortsFolder m_folder;
    std::vector<std::unique_ptr<rig::Pty>> m_ptys;
    std::set<int> m_present;
};

/// One message box as the user saw it.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::vector<QString> buttons;
    /// The window that owned the box (its modal parent), if any.
    QString ownerName;
    /// Whatever the test wanted to note about the screen while the box was open.
    QString note;
};

/// Answers modal windows while the test waits in a modal loop: every message box is
/// recorded and closed with its OK button; every other visible dialog or menu except
/// the windows the test names is handed to `handler`, which may close it.
class ModalWatcher : public QObject {
public:
    using Handler = std::function<void(QWidget*)>;

    explicit ModalWatcher(Handler handler = nullptr) : m_handler(std::move(handler))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
        m_timer.start();
    }

    /// Windows that are the test's own and are never touched.
    void Ignore(QWidget* pWidget) { m_ignored.insert(pWidget); }
    /// Called while a box is open, before it is closed; its result is kept as the note.
    void NoteWith(std::function<QString()> note) { m_note = std::move(note); }
    void SetHandler(Handler handler) { m_handler = std::move(handler); }
    /// While false, message boxes are recorded but left open.
    void SetCloseBoxes(bool bClose) { m_bCloseBoxes = bClose; }

    const std::vector<SeenBox>& Boxes() const { return m_boxes; }

private:
    void Poll()
    {
        for (QWidget* pWidget : QApplication::topLevelWidgets()) {
            if (!pWidget->isVisible() || m_ignored.count(pWidget))
                continue;
            if (auto* pBox = qobject_cast<QMessageBox*>(pWidget)) {
                if (!m_recorded.count(pBox)) {
                    m_recorded.insert(pBox);
                    m_boxes.push_back(Describe(pBox));
                }
                if (m_bCloseBoxes) {
                    m_recorded.erase(pBox);
                    pBox->button(QMessageBox::Ok)->click();
                }
                return;  // one step per poll: closing a box changes the list
            }
        }
        if (!m_handler)
            return;
        for (QWidget* pWidget : QApplication::topLevelWidgets()) {
            if (pWidget->isVisible() && !m_ignored.count(pWidget)
                && (qobject_cast<QDialog*>(pWidget) || qobject_cast<QMenu*>(pWidget))) {
                m_handler(pWidget);
                return;
            }
        }
    }

    SeenBox Describe(QMessageBox* pBox) const
    {
        SeenBox seen;
        seen.title = pBox->windowTitle();
        seen.text = pBox->text();
        seen.icon = pBox->icon();
        for (QAbstractButton* pButton : pBox->buttons())
            seen.buttons.push_back(pButton->text());
        if (pBox->parentWidget())
            seen.ownerName = pBox->parentWidget()->objectName();
        if (m_note)
            seen.note = m_note();
        return seen;
    }

    QTimer m_timer;
    Handler m_handler;
    std::function<QString()> m_note;
    std::set<QWidget*> m_ignored;
    std::set<QMessageBox*> m_recorded;
    std::vector<SeenBox> m_boxes;
    bool m_bCloseBoxes = true;
};

/// Types `text` key by key into whichever control of `pWindow` has the focus at each key,
/// as a user's typing follows the focus from field to field.
inline void TypeText(QWidget* pWindow, const QString& text)
{
    for (const QChar ch : text) {
        QWidget* pTarget = pWindow->focusWidget() ? pWindow->focusWidget() : pWindow;
        QTest::keyClick(pTarget, ch.toLatin1());
    }
}

/// Object names of the controls that Tab visits in `pWindow`, in order, from the first.
inline std::vector<QString> TabOrder(QWidget* pWindow)
{
    std::vector<QString> chain;
    for (QWidget* pWidget = pWindow->nextInFocusChain(); pWidget != pWindow; pWidget = pWidget->nextInFocusChain()) {
        if ((pWidget->focusPolicy() & Qt::TabFocus) && pWindow->isAncestorOf(pWidget))
            chain.push_back(pWidget->objectName());
    }
    return chain;
}

/// The push button that closes a dialog the way its template names it ("IDOK", "IDCANCEL").
inline QPushButton* Button(QWidget* pDialog, const char* name)
{
    return pDialog->findChild<QPushButton*>(QString::fromLatin1(name));
}

}  // namespace window_test
