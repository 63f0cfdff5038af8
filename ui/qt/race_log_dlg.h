#pragma once
// The race log window: the current run's passings as they come, the run's counters, the
// link's and the display line's state, what the run was warned of, whether the journal
// writes, and a button that opens the journal's folder. Modeless and resizable; it reads
// the race log's model on a timer of its own, so a flood of passings costs the bridge
// nothing but the model's short lock (ui/common/race_log.h).

#include "core/run/bridge_engine.h"
#include "ui/common/race_log.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

/// One line of text that never widens its window: what does not fit is cut with an
/// ellipsis, and then the whole text is the tooltip. text() is the whole text.
class CElidedLabel : public QLabel {
public:
    CElidedLabel(Qt::TextElideMode mode, QWidget* pParent) : QLabel(pParent), m_mode(mode) {}
    /// Shows `text`, whole where it fits.
    void SetWholeText(const QString& text);
    /// As high as one line, and no wider than the window makes it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    /// The text as it fits the label's width now.
    QString FittedText() const;
    void ShowWholeTextAsToolTip();

    const Qt::TextElideMode m_mode;
};

/// The rows of the list, as the model last gave them.
class CRaceLogTable : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit CRaceLogTable(QObject* pParent) : QAbstractTableModel(pParent) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    /// Brings the rows up to date from `model`: only what changed is redrawn.
    RaceLogState Refresh(const CRaceLogModel& model);

private:
    RaceLogRows m_rows;
    /// The rows the views know of; the same as m_rows.rows.size() outside Refresh.
    int m_nShown = 0;
};

class CRaceLogDlg : public QDialog {
    Q_OBJECT

public:
    /// How often the window looks at the model.
    static constexpr int kRefreshMs = 200;

    CRaceLogDlg(const CRaceLogModel& model, const CBridgeEngine& engine, CRunJournal* journal, QWidget* pParent);

    /// Looks at the model now (the timer does so every kRefreshMs).
    void Refresh();

private:
    void OnOpenJournalFolder();

    const CRaceLogModel& m_model;
    const CBridgeEngine& m_engine;
    CRunJournal* const m_pJournal;

    CRaceLogTable m_table;
    QTableView m_list;
    CElidedLabel m_stcCounters;
    CElidedLabel m_stcLink;
    CElidedLabel m_stcLine;
    CElidedLabel m_stcJournal;
    QPlainTextEdit m_edtNotices;
    QPushButton m_btnOpenFolder;
    QPushButton m_btnClose;
    QTimer m_timer;
    unsigned long m_nNoticesShown = 0;
};
