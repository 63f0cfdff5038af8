#pragma once
// Helpers for the window tests: the main window on settings in a private file and a
// private ports folder whose COM numbers name only the test's own pseudo-terminals, a
// watcher that answers modal boxes and dialogs the way a user would, and waits that keep
// the event loop running.

#include "device_rig.h"
#include "private_settings.h"
#include "ui/qt/bridge_dlg.h"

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

#include <functional>
#include <ostream>
#include <memory>
#include <set>
#include <string>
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

/// One message box as the user saw it.
struct SeenBox {
    QString title;
    QString text;
    /// The second line under the text (the box's informative text); empty for none.
    QString detail;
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
        seen.detail = pBox->informativeText();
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

/// The program's main window while the user sees it; null while none is shown.
inline CBridgeDlg* ShownBridgeDlg()
{
    for (QWidget* pWidget : QApplication::topLevelWidgets()) {
        if (auto* pDlg = qobject_cast<CBridgeDlg*>(pWidget); pDlg && pDlg->isVisible())
            return pDlg;
    }
    return nullptr;
}

/// The push button that closes a dialog the way its template names it ("IDOK", "IDCANCEL").
inline QPushButton* Button(QWidget* pDialog, const char* name)
{
    return pDialog->findChild<QPushButton*>(QString::fromLatin1(name));
}

/// The main window on the test's own settings and ports; boxes it shows are answered.
class MainWindowTest : public ::testing::Test {
protected:
    static constexpr int kTxPort = 1;
    static constexpr int kDecoderPort = 2;

    ~MainWindowTest() override { m_dlg.reset(); }

    /// Builds and shows the window on the settings as they are now.
    CBridgeDlg& Open()
    {
        m_dlg = std::make_unique<CBridgeDlg>(m_settings.Registry());
        m_watcher.Ignore(m_dlg.get());
        m_dlg->show();
        return *m_dlg;
    }

    /// Settings and devices for a serial run of Tranx-2: the transmitter on COM1, the
    /// decoder on COM2, and no other port present.
    void PrepareSerialRun()
    {
        m_tx = &m_ports.Add(kTxPort);
        m_decoder = &m_ports.Add(kDecoderPort);
        m_ports.HideTheRest();
        m_settings.Set(kKeyComPortTolTx, kTxPort);
        m_settings.Set(kKeyComType, 1);
        m_settings.Set(kKeyProtocolType, SettingValue(ProtocolType::Tranx2));
        m_settings.Set(kKeyComPortDec, kDecoderPort);
    }

    rig::PrivatePorts m_ports;
    rig::PrivateSettings m_settings{"vavi-window"};
    ModalWatcher m_watcher;
    std::unique_ptr<CBridgeDlg> m_dlg;
    rig::Pty* m_tx = nullptr;
    rig::Pty* m_decoder = nullptr;
};

}  // namespace window_test
