#include "ui/qt/select_port_dlg.h"

#include "links/serial_port.h"
#include "ui/common/dialog_text.h"
#include "ui/qt/dialog_resources.h"

#include <vector>

namespace {

QString PortEntry(int nPort)
{
    return QString::fromLatin1(PortEntryText(nPort).c_str());
}

}  // namespace

CSelectPortDlg::CSelectPortDlg(QWidget* pParent)
    : CDialog("IDD_SELECT_PORT", TEXT_SELECT_PORT_TITLE, pParent), m_btnOK(this), m_btnCancel(this), m_listPorts(this)
{
    const CDialogUnits du(font());
    PlaceControls(du, {
                          {&m_btnOK, "IDOK", TEXT_OK, 116, 7, 50, 14},
                          {&m_btnCancel, "IDCANCEL", TEXT_CANCEL, 116, 24, 50, 14},
                          {&m_listPorts, "IDC_PORT_LIST", nullptr, 10, 7, 99, 130},
                      });
    m_btnOK.setDefault(true);
    connect(&m_btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(&m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Sorted as text, so "Com 10" comes before "Com 2".
    m_listPorts.setSelectionMode(QAbstractItemView::SingleSelection);
    m_listPorts.setSortingEnabled(true);
    m_listPorts.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    setFixedSize(du.Size(176, 146));
}

void CSelectPortDlg::OnInitDialog()
{
    std::vector<unsigned> ports;
    EnumerateSerialPorts(ports);
    for (unsigned nPort : ports)
        m_listPorts.addItem(PortEntry(static_cast<int>(nPort)));

    const QList<QListWidgetItem*> matches = m_listPorts.findItems(PortEntry(m_nPort), Qt::MatchExactly);
    if (!matches.isEmpty()) {
        m_listPorts.setCurrentItem(matches.front());
        m_listPorts.scrollToItem(matches.front());
    } else if (m_listPorts.count() > 0) {
        // Nothing is selected, but the keyboard cursor starts on the first entry, so End,
        // Home and the arrow keys move from there; without a cursor any of them would
        // land on the first entry.
        m_listPorts.selectionModel()->setCurrentIndex(m_listPorts.model()->index(0, 0), QItemSelectionModel::NoUpdate);
    }
}

void CSelectPortDlg::OnOK()
{
    // The selection counts, not the keyboard cursor, which the list may place on the
    // first entry when it gets the focus.
    const QList<QListWidgetItem*> selected = m_listPorts.selectedItems();
    if (!selected.isEmpty())
        m_nPort = PortOfEntry(selected.front()->text().toStdString());
    CDialog::OnOK();
}
