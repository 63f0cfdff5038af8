#pragma once
// The About box: the application icon, the name with its version, and OK.

#include <QDialog>
#include <QLabel>
#include <QPushButton>

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* pParent = nullptr);

    /// Runs the box modally; IDOK when it was closed with OK, else IDCANCEL.
    int DoModal();

private:
    QLabel m_stcIcon;
    QLabel m_stcVersion;
    QPushButton m_btnOK;
};
