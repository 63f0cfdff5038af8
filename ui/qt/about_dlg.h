#pragma once
// The About box: the application icon, the name with its version, and OK.

#include "ui/qt/dialog.h"

#include <QLabel>
#include <QPushButton>

class CAboutDlg : public CDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* pParent = nullptr);

private:
    QLabel m_stcIcon;
    QLabel m_stcVersion;
    QPushButton m_btnOK;
};
