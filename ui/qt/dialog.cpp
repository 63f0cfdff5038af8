#include "ui/qt/dialog.h"

#include "ui/qt/dialog_resources.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

CDialog::CDialog(const char* szTemplate, const char* szCaption, QWidget* pParent, Qt::WindowFlags flags)
    : QDialog(pParent, flags)
{
    setObjectName(QString::fromLatin1(szTemplate));
    setWindowTitle(QString::fromLatin1(szCaption));
}

int CDialog::DoModal()
{
    return exec() == QDialog::Accepted ? static_cast<int>(IDOK) : static_cast<int>(IDCANCEL);
}

void CDialog::accept()
{
    OnOK();
}

void CDialog::reject()
{
    OnCancel();
}

void CDialog::OnOK()
{
    QDialog::accept();
}

void CDialog::OnCancel()
{
    QDialog::reject();
}

void CDialog::showEvent(QShowEvent* pEvent)
{
    if (!m_bInitialized) {
        m_bInitialized = true;
        OnInitDialog();
    }
    QDialog::showEvent(pEvent);
}

void PlaceControls(const CDialogUnits& du, std::initializer_list<DialogControl> controls)
{
    for (const DialogControl& c : controls) {
        QWidget& control = *c.pControl;
        if (c.szId)
            control.setObjectName(QString::fromLatin1(c.szId));
        if (c.szCaption) {
            const QString caption = QString::fromLatin1(c.szCaption);
            if (auto* pButton = qobject_cast<QAbstractButton*>(&control))
                pButton->setText(caption);
            else if (auto* pLabel = qobject_cast<QLabel*>(&control))
                pLabel->setText(caption);
            else if (auto* pGroup = qobject_cast<QGroupBox*>(&control))
                pGroup->setTitle(caption);
        }
        // A closed drop-down list is as high as its font needs; the template's height is
        // that of the open list.
        if (qobject_cast<QComboBox*>(&control))
            control.setGeometry(QRect(du.X(c.x), du.Y(c.y), du.X(c.cx), control.sizeHint().height()));
        else
            control.setGeometry(du.Rect(c.x, c.y, c.cx, c.cy));
    }
}
