#pragma once
// "TCP/IP Settings": the IPv4 address and the port number of a network data source.
// Neither value is checked beyond what the fields allow: four parts of 0 to 255, and
// digits only for the port.

#include "ui/qt/dialog.h"
#include "ui/qt/ip_address_ctrl.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

class CTcpIpDlg : public CDialog {
    Q_OBJECT

public:
    explicit CTcpIpDlg(QWidget* pParent = nullptr);

    /// In: the address shown when the dialog opens. Out: the address text after OK.
    QString m_strAddress;
    /// In: the port text shown when the dialog opens. Out: the port text after OK.
    QString m_strPort;

protected:
    void OnInitDialog() override;
    /// Copies both texts out, then ends the dialog with IDOK.
    void OnOK() override;

private:
    // In template order, which is the order of creation and so the tab order.
    QPushButton m_btnOK;
    QPushButton m_btnCancel;
    QLabel m_stcAddress;
    QLabel m_stcPort;
    CIPAddressCtrl m_ipAddress;
    QLineEdit m_editPort;
};
