#include "ui/qt/min_lap_dlg.h"

#include "ui/common/dialog_text.h"
#include "ui/qt/dialog_resources.h"
#include "ui/qt/message_box.h"

#include <QRegularExpressionValidator>

CMinLapDlg::CMinLapDlg(QWidget* pParent)
    : CDialog("IDD_MINLAP", TEXT_MINLAP_TITLE, pParent), m_stcPrompt(this), m_editSeconds(this), m_stcUnit(this),
      m_btnOK(this), m_btnCancel(this)
{
    const CDialogUnits du(font());
    PlaceControls(du, {
                          {&m_stcPrompt, nullptr, TEXT_MINLAP_PROMPT, 7, 7, 196, 20},
                          {&m_editSeconds, "IDC_MINLAP_SECONDS", nullptr, 7, 31, 56, 14},
                          {&m_stcUnit, nullptr, TEXT_MINLAP_UNIT, 67, 33, 12, 10},
                          {&m_btnOK, "IDOK", TEXT_OK, 99, 53, 50, 14},
                          {&m_btnCancel, "IDCANCEL", TEXT_CANCEL, 153, 53, 50, 14},
                      });
    m_stcPrompt.setWordWrap(true);
    m_stcPrompt.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_btnOK.setDefault(true);
    connect(&m_btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(&m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Digits, and a point or a comma: what the dialog takes, to the length of an hour.
    m_editSeconds.setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\s*[0-9]{0,4}([.,][0-9]{0,3})?\\s*")), &m_editSeconds));
    setFixedSize(du.Size(210, 74));
}

void CMinLapDlg::OnInitDialog()
{
    m_editSeconds.setText(m_strSeconds);
    m_editSeconds.selectAll();
    m_editSeconds.setFocus();
}

void CMinLapDlg::OnOK()
{
    const QString text = m_editSeconds.text();
    int ms = 0;
    if (!ParseMinLapSeconds(text.toLatin1().toStdString(), ms)) {
        AfxMessageBox(QString::fromLatin1(TEXT_MINLAP_REFUSED), MB_OK | MB_ICONWARNING);
        m_editSeconds.setFocus();
        m_editSeconds.selectAll();
        return;
    }
    m_strSeconds = text;
    CDialog::OnOK();
}
