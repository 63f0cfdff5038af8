#include "ui/qt/message_box.h"

#include "ui/qt/dialog_resources.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace {

QPointer<QWidget> g_pMainWnd;

}  // namespace

QWidget* AfxGetMainWnd()
{
    return g_pMainWnd;
}

void AfxSetMainWnd(QWidget* pWnd)
{
    g_pMainWnd = pWnd;
}

int AfxMessageBox(const QString& text, unsigned nType)
{
    return AfxMessageBox(text, nType, QString());
}

int AfxMessageBox(const QString& text, unsigned nType, const QString& detail)
{
    // Not the active window: that is none while another program is in front, and a box
    // without an owner may then come up anywhere, and leave the main window usable.
    QWidget* pOwner = QApplication::activeModalWidget();
    if (!pOwner)
        pOwner = AfxGetMainWnd();
    const QMessageBox::Icon icon = (nType & 0xF0) == MB_ICONWARNING ? QMessageBox::Warning : QMessageBox::NoIcon;
    QMessageBox box(icon, QString::fromLatin1(kAppTitle), text, QMessageBox::Ok, pOwner);
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    return static_cast<int>(IDOK);
}
