#include "ui/qt/tcpip_dlg.h"

#include "ui/qt/dialog_resources.h"
#include "ui/qt/dialog_units.h"

#include <QRegularExpressionValidator>

namespace {

// This dialog's template asks for a font of 10 points where the others use 8.
constexpr double kFontScale = 10.0 / 8.0;

}  // namespace

CTcpIpDlg::CTcpIpDlg(QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_btnOK(this),
      m_btnCancel(this),
      m_stcAddress(this),
      m_stcPort(this),
      m_ipAddress(this),
      m_editPort(this)
{
    setObjectName(QStringLiteral("IDD_TCPIP"));
    setWindowTitle(QString::fromLatin1(TEXT_TCPIP_TITLE));
    QFont dialogFont = font();
    if (dialogFont.pointSizeF() > 0)
        dialogFont.setPointSizeF(dialogFont.pointSizeF() * kFontScale);
    else
        dialogFont.setPixelSize(static_cast<int>(dialogFont.pixelSize() * kFontScale + 0.5));
    setFont(dialogFont);
    const CDialogUnits du(dialogFont);

    m_btnOK.setObjectName(QStringLiteral("IDOK"));
    m_btnOK.setText(QString::fromLatin1(TEXT_OK));
    m_btnOK.setGeometry(du.Rect(35, 74, 50, 14));
    m_btnOK.setDefault(true);
    connect(&m_btnOK, &QPushButton::clicked, this, &QDialog::accept);

    m_btnCancel.setObjectName(QStringLiteral("IDCANCEL"));
    m_btnCancel.setText(QString::fromLatin1(TEXT_CANCEL));
    m_btnCancel.setGeometry(du.Rect(104, 74, 50, 14));
    connect(&m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    m_stcAddress.setText(QString::fromLatin1(TEXT_IP_ADDRESS));
    m_stcAddress.setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_stcAddress.setGeometry(du.Rect(10, 8, 46, 20));

    m_stcPort.setText(QString::fromLatin1(TEXT_IP_PORT));
    m_stcPort.setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_stcPort.setGeometry(du.Rect(19, 34, 35, 18));

    m_ipAddress.setObjectName(QStringLiteral("IDC_IP_ADDRESS"));
    m_ipAddress.setGeometry(du.Rect(65, 8, 99, 17));

    m_editPort.setObjectName(QStringLiteral("IDC_IP_PORT"));
    m_editPort.setGeometry(du.Rect(65, 39, 56, 16));
    m_editPort.setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), &m_editPort));

    setFixedSize(du.Size(186, 97));
}

int CTcpIpDlg::DoModal()
{
    return exec() == QDialog::Accepted ? static_cast<int>(IDOK) : static_cast<int>(IDCANCEL);
}

void CTcpIpDlg::showEvent(QShowEvent* pEvent)
{
    if (!m_bInitialized) {
        m_bInitialized = true;
        OnInitDialog();
    }
    QDialog::showEvent(pEvent);
}

void CTcpIpDlg::OnInitDialog()
{
    m_ipAddress.setText(m_strAddress);
    m_editPort.setText(m_strPort);
}

void CTcpIpDlg::accept()
{
    OnOK();
}

void CTcpIpDlg::OnOK()
{
    m_strAddress = m_ipAddress.text();
    m_strPort = m_editPort.text();
    QDialog::accept();
}
