#include "ui/qt/about_dlg.h"

#include "ui/qt/dialog_resources.h"
#include "ui/qt/icon_resources.h"

namespace {

// The application icon is shown at its larger size, as an icon control shows it.
constexpr int kIconPixels = 32;

}  // namespace

CAboutDlg::CAboutDlg(QWidget* pParent)
    : CDialog("IDD_ABOUTBOX", TEXT_ABOUT_TITLE, pParent), m_stcIcon(this), m_stcVersion(this), m_btnOK(this)
{
    const CDialogUnits du(font());

    const QIcon icon = LoadIconResource(IDR_MAINFRAME);
    m_stcIcon.setGeometry(du.X(11), du.Y(17), kIconPixels, kIconPixels);
    m_stcIcon.setPixmap(icon.pixmap(kIconPixels, kIconPixels));

    // Shown as written: no character is taken as a mnemonic.
    m_stcVersion.setTextFormat(Qt::PlainText);
    PlaceControls(du, {
                          {&m_stcVersion, "IDC_VERSION", kAppVersionText, 40, 10, 119, 8},
                          {&m_btnOK, "IDOK", TEXT_OK, 178, 7, 50, 14},
                      });
    m_btnOK.setDefault(true);
    connect(&m_btnOK, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(du.Size(235, 55));
}
