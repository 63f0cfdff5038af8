#pragma once
// "Minimum Lap": the shortest lap sent to the display, in seconds with up to three
// decimals (0: every lap is sent). OK with a text that is no such number says so and
// keeps the dialog open.

#include "ui/qt/dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

class CMinLapDlg : public CDialog {
    Q_OBJECT

public:
    explicit CMinLapDlg(QWidget* pParent = nullptr);

    /// In: the seconds shown when the dialog opens. Out: the text after OK.
    QString m_strSeconds;

protected:
    void OnInitDialog() override;
    /// Ends the dialog with IDOK when the text is a minimum lap; otherwise a box says
    /// what to enter and the dialog stays.
    void OnOK() override;

private:
    // In template order, which is the order of creation and so the tab order.
    QLabel m_stcPrompt;
    QLineEdit m_editSeconds;
    QLabel m_stcUnit;
    QPushButton m_btnOK;
    QPushButton m_btnCancel;
};
