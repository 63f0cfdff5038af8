#include "ui/qt/tcpip_dlg.h"

#include "ui/qt/dialog_resources.h"

#include <QRegularExpressionValidator>

#include <cmath>

namespace {

// This dialog's template asks for a font of 10 points where the others use 8.
constexpr double kFontScale = 10.0 / 8.0;

}  // namespace

CTcpIpDlg::CTcpIpDlg(QWidget* pParent)
    : CDialog("IDD_TCPIP", TEXT_TCPIP_TITLE, pParent), m_btnOK(this), m_btnCancel(this), m_stcAddress(this),
      m_stcPort(this), m_ipAddress(this), m_editPort(this)
{
    QFont dialogFont = font();
    if (dialogFont.pointSizeF() > 0)
        dialogFont.setPointSizeF(dialogFont.pointSizeF() * kFontScale);
    else
        dialogFont.setPixelSize(static_cast<int>(std::lround(dialogFont.pixelSize() * kFontScale)));
    setFont(dialogFont);
    const CDialogUnits du(dialogFont);

    PlaceControls(du, {
                          {&m_btnOK, "IDOK", TEXT_OK, 35, 74, 50, 14},
                          {&m_btnCancel, "IDCANCEL", TEXT_CANCEL, 104, 74, 50, 14},
                          {&m_stcAddress, nullptr, TEXT_IP_ADDRESS, 10, 8, 46, 20},
                          {&m_stcPort, nullptr, TEXT_IP_PORT, 19, 34, 35, 18},
                          {&m_ipAddress, "IDC_IP_ADDRESS", nullptr, 65, 8, 99, 17},
                          {&m_editPort, "IDC_IP_PORT", nullptr, 65, 39, 56, 16},
                      });
    m_btnOK.setDefault(true);
    connect(&m_btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(&m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    m_stcAddress.setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_stcPort.setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_editPort.setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), &m_editPort));

    setFixedSize(du.Size(186, 97));
}

void CTcpIpDlg::OnInitDialog()
{
    m_ipAddress.setText(m_strAddress);
    m_editPort.setText(m_strPort);
}

void CTcpIpDlg::OnOK()
{
    m_strAddress = m_ipAddress.text();
    m_strPort = m_editPort.text();
    CDialog::OnOK();
}
