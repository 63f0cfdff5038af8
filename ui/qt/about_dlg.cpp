#include "ui/qt/about_dlg.h"

#include "ui/qt/dialog_resources.h"
#include "ui/qt/dialog_units.h"
#include "ui/qt/icon_resources.h"

namespace {

// The application icon is shown at its larger size, as an icon control shows it.
constexpr int kIconPixels = 32;

}  // namespace

CAboutDlg::CAboutDlg(QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_stcIcon(this),
      m_stcVersion(this),
      m_btnOK(this)
{
    setObjectName(QStringLiteral("IDD_ABOUTBOX"));
    setWindowTitle(QString::fromLatin1(TEXT_ABOUT_TITLE));
    const CDialogUnits du(font());

    const QIcon icon = LoadIconResource(IDR_MAINFRAME);
    m_stcIcon.setGeometry(du.X(11), du.Y(17), kIconPixels, kIconPixels);
    m_stcIcon.setPixmap(icon.pixmap(kIconPixels, kIconPixels));

    // Shown as written: no character is taken as a mnemonic.
    m_stcVersion.setTextFormat(Qt::PlainText);
    m_stcVersion.setText(QString::fromLatin1(kAppVersionText));
    m_stcVersion.setGeometry(du.Rect(40, 10, 119, 8));
    m_stcVersion.setObjectName(QStringLiteral("IDC_VERSION"));

    m_btnOK.setText(QString::fromLatin1(TEXT_OK));
    m_btnOK.setObjectName(QStringLiteral("IDOK"));
    m_btnOK.setGeometry(du.Rect(178, 7, 50, 14));
    m_btnOK.setDefault(true);
    connect(&m_btnOK, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(du.Size(235, 55));
}

int CAboutDlg::DoModal()
{
    return exec() == QDialog::Accepted ? static_cast<int>(IDOK) : static_cast<int>(IDCANCEL);
}
