#include "ui/qt/message_box.h"

#include "ui/qt/dialog_resources.h"

#include <QApplication>
#include <QMessageBox>

int AfxMessageBox(const QString& text, unsigned nType)
{
    return AfxMessageBox(text, nType, QString());
}

int AfxMessageBox(const QString& text, unsigned nType, const QString& detail)
{
    QWidget* pOwner = QApplication::activeModalWidget();
    if (!pOwner)
        pOwner = QApplication::activeWindow();
    const QMessageBox::Icon icon =
        (nType & 0xF0) == MB_ICONWARNING ? QMessageBox::Warning : QMessageBox::NoIcon;
    QMessageBox box(icon, QString::fromLatin1(kAppTitle), text, QMessageBox::Ok, pOwner);
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    return static_cast<int>(IDOK);
}
