#pragma once
// "Select Port": lists the serial ports present as "Com <n>" and returns the chosen
// port number. Serves for the transmitter's port and for a serial data source.

#include "ui/qt/dialog.h"

#include <QListWidget>
#include <QPushButton>

class CSelectPortDlg : public CDialog {
    Q_OBJECT

public:
    explicit CSelectPortDlg(QWidget* pParent = nullptr);

    /// In: the current port, set before DoModal. Out: the chosen port after OK with an
    /// entry selected; unchanged otherwise.
    int m_nPort = 0;

protected:
    /// Fills the list and selects the entry of m_nPort.
    void OnInitDialog() override;
    /// Takes the number of the selected entry, then ends the dialog with IDOK.
    void OnOK() override;

private:
    // In template order, which is the order of creation and so the tab order.
    QPushButton m_btnOK;
    QPushButton m_btnCancel;
    QListWidget m_listPorts;
};
