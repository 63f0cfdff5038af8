#include "ui/qt/race_log_dlg.h"

#include "ui/common/resource.h"
#include "ui/qt/dialog_resources.h"
#include "ui/qt/message_box.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace {

QString Text(const std::string& text)
{
    return QString::fromLocal8Bit(text.c_str());
}

}  // namespace

// ---- a line that fits -----------------------------------------------------------------

void CElidedLabel::SetWholeText(const QString& text)
{
    if (text == this->text())
        return;
    setText(text);
    ShowWholeTextAsToolTip();
}

QSize CElidedLabel::sizeHint() const
{
    // Any width will do: the window's width is the operator's.
    return {fontMetrics().averageCharWidth() * 4, QLabel::sizeHint().height()};
}

QSize CElidedLabel::minimumSizeHint() const
{
    return sizeHint();
}

QString CElidedLabel::FittedText() const
{
    return fontMetrics().elidedText(text(), m_mode, contentsRect().width());
}

void CElidedLabel::paintEvent(QPaintEvent* /*pEvent*/)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(), FittedText(),
                          foregroundRole());
}

void CElidedLabel::resizeEvent(QResizeEvent* pEvent)
{
    QLabel::resizeEvent(pEvent);
    ShowWholeTextAsToolTip();
}

void CElidedLabel::ShowWholeTextAsToolTip()
{
    setToolTip(FittedText() == text() ? QString() : text());
}

// ---- the list's rows -----------------------------------------------------------------

int CRaceLogTable::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_nShown;
}

int CRaceLogTable::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kRaceColumnCount;
}

QVariant CRaceLogTable::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.rows.size()))
        return {};
    const RaceLogRow& row = m_rows.rows[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole)
        return Text(RaceLogCell(row, index.column()));
    if (role == Qt::TextAlignmentRole && index.column() < kRaceColRecord)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant CRaceLogTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return QString::fromLatin1(RaceLogColumnTitle(section));
    return QAbstractTableModel::headerData(section, orientation, role);
}

RaceLogState CRaceLogTable::Refresh(const CRaceLogModel& model)
{
    RaceLogChange change;
    RaceLogState state = model.Update(m_rows, change);
    const int now = static_cast<int>(m_rows.rows.size());
    if (change.bReset) {
        beginResetModel();
        m_nShown = now;
        endResetModel();
        return state;
    }
    // The views only hear of the change here; the rows they know of are counted in
    // m_nShown, and none of them asks for a cell between a begin and its end.
    if (change.nDropped > 0) {
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(change.nDropped) - 1);
        m_nShown -= static_cast<int>(change.nDropped);
        endRemoveRows();
    }
    const int kept = m_nShown;
    if (static_cast<int>(change.nFirstChanged) < kept)
        emit dataChanged(index(static_cast<int>(change.nFirstChanged), kRaceColDisplayLine),
                         index(kept - 1, kRaceColDisplayLine));
    if (change.nAdded > 0) {
        beginInsertRows(QModelIndex(), kept, now - 1);
        m_nShown = now;
        endInsertRows();
    }
    return state;
}

// ---- the window ----------------------------------------------------------------------

CRaceLogDlg::CRaceLogDlg(const CRaceLogModel& model, const CBridgeEngine& engine, CRunJournal* journal,
                         QWidget* pParent)
    : QDialog(pParent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                           | Qt::WindowCloseButtonHint),
      m_model(model), m_engine(engine), m_pJournal(journal), m_table(this), m_list(this),
      m_stcCounters(Qt::ElideRight, this), m_stcLink(Qt::ElideRight, this), m_stcLine(Qt::ElideRight, this),
      m_stcJournal(Qt::ElideMiddle, this), m_edtNotices(this),
      m_btnOpenFolder(QString::fromLatin1(TEXT_OPEN_JOURNAL_FOLDER), this),
      m_btnClose(QString::fromLatin1(TEXT_CLOSE), this), m_timer(this)
{
    setObjectName(QStringLiteral("IDD_RACELOG"));
    setWindowTitle(QString::fromLatin1(TEXT_RACELOG_CAPTION));
    setModal(false);
    setSizeGripEnabled(true);

    m_list.setObjectName(QStringLiteral("IDC_RACELOG_LIST"));
    m_list.setModel(&m_table);
    m_list.setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list.setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list.verticalHeader()->setVisible(false);
    // One height for every row: the view never measures 10,000 of them.
    m_list.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_list.verticalHeader()->setDefaultSectionSize(m_list.fontMetrics().height() + 4);
    m_list.horizontalHeader()->setStretchLastSection(true);
    m_list.setAlternatingRowColors(true);

    m_stcCounters.setObjectName(QStringLiteral("IDC_RACELOG_COUNTERS"));
    m_stcLink.setObjectName(QStringLiteral("IDC_RACELOG_LINK"));
    m_stcLine.setObjectName(QStringLiteral("IDC_RACELOG_LINE"));
    m_stcJournal.setObjectName(QStringLiteral("IDC_RACELOG_JOURNAL"));
    m_edtNotices.setObjectName(QStringLiteral("IDC_RACELOG_NOTICES"));
    m_edtNotices.setReadOnly(true);
    m_edtNotices.setMaximumBlockCount(static_cast<int>(CRaceLogModel::kMaxNotices));
    m_edtNotices.setFixedHeight(m_edtNotices.fontMetrics().height() * 4 + 8);
    m_btnOpenFolder.setObjectName(QStringLiteral("IDC_RACELOG_OPEN_FOLDER"));
    m_btnClose.setObjectName(QStringLiteral("IDCANCEL"));
    m_btnOpenFolder.setAutoDefault(false);
    m_btnClose.setAutoDefault(false);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(&m_stcCounters);
    pLayout->addWidget(&m_stcLink);
    pLayout->addWidget(&m_stcLine);
    pLayout->addWidget(&m_list, 1);
    pLayout->addWidget(&m_edtNotices);
    pLayout->addWidget(&m_stcJournal);
    auto* pButtons = new QHBoxLayout;
    pButtons->addWidget(&m_btnOpenFolder);
    pButtons->addStretch(1);
    pButtons->addWidget(&m_btnClose);
    pLayout->addLayout(pButtons);

    m_btnOpenFolder.setEnabled(m_pJournal != nullptr && !m_pJournal->Folder().empty());
    connect(&m_btnOpenFolder, &QPushButton::clicked, this, &CRaceLogDlg::OnOpenJournalFolder);
    connect(&m_btnClose, &QPushButton::clicked, this, &QDialog::close);
    connect(&m_timer, &QTimer::timeout, this, &CRaceLogDlg::Refresh);
    m_timer.start(kRefreshMs);

    // Room for the widest text each column takes; "Display line" has the rest.
    const QFontMetrics metrics = m_list.fontMetrics();
    const int padding = metrics.horizontalAdvance(QLatin1Char('0')) * 3;
    const char* const widest[] = {"00:00:00.000", "Transponder", "10:00.000", "<STX>00012340000000<ETX>"};
    for (int column = 0; column < kRaceColDisplayLine; ++column)
        m_list.setColumnWidth(column, metrics.horizontalAdvance(QString::fromLatin1(widest[column])) + padding);

    resize(680, 480);
    Refresh();
}

void CRaceLogDlg::Refresh()
{
    // Follows the newest passing unless the operator has scrolled up to look at one.
    QScrollBar* const pScroll = m_list.verticalScrollBar();
    const bool follow = pScroll->value() >= pScroll->maximum();

    const RaceLogState state = m_table.Refresh(m_model);
    m_stcCounters.SetWholeText(
        Text(RaceLogCountersText(state, m_engine.RunStatusMarks(), std::chrono::system_clock::now())));
    m_stcLink.SetWholeText(Text(RaceLogLinkText(state)));
    m_stcLine.SetWholeText(Text(RaceLogLineText(state)));
    m_stcJournal.SetWholeText(Text(RaceLogJournalText(m_pJournal)));

    // The notices only grow within a run; a new run starts them afresh.
    if (state.nNotices < m_nNoticesShown) {
        m_edtNotices.clear();
        m_nNoticesShown = 0;
    }
    const std::size_t fresh = std::min<std::size_t>(state.nNotices - m_nNoticesShown, state.notices.size());
    for (std::size_t n = state.notices.size() - fresh; n < state.notices.size(); ++n)
        m_edtNotices.appendPlainText(Text(state.notices[n]));
    m_nNoticesShown = state.nNotices;

    if (follow)
        m_list.scrollToBottom();
}

void CRaceLogDlg::OnOpenJournalFolder()
{
    if (m_pJournal == nullptr || m_pJournal->Folder().empty())
        return;
    const std::string& folder = m_pJournal->Folder();
    // A folder that is not there is told with the system's reason: a file manager
    // started for it would fail out of sight. The desktop gives no reason for one it
    // did not open.
    const std::string why = JournalFolderProblem(folder);
    if (why.empty() && QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(folder.c_str()))))
        return;
    AfxMessageBox(QString::fromLatin1(TEXT_JOURNAL_FOLDER_NOT_OPENED), MB_OK | MB_ICONWARNING,
                  QString::fromUtf8(ReportJournalFolderFailure(*m_pJournal, why).c_str()));
}
