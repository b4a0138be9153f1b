/*
 * Shows statistics records as a five-column list. The constructor makes one row per record, and
 * Update later rewrites the texts by position, so callers must pass the records in the same order
 * each time. Closing the dialog hides it and then calls the owner's callback.
 */
#include "snapview/acquisition/StatisticsWindow.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace snapview {

CStatisticsWindow::CStatisticsWindow(const std::vector<STATS_RECORD>& records,
                                     std::function<void()> onClose, QWidget* parent)
    : QDialog(parent), m_list(new QTreeWidget(this)), m_onClose(std::move(onClose)) {
    setWindowTitle("Statistics");
    setModal(false);
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setHeaderLabels({"Parameter", "Last", "Min", "Max", "Average"});
    const int widths[] = {180, 75, 75, 75, 75};
    for (int column = 0; column < 5; ++column) {
        m_list->setColumnWidth(column, widths[column]);
        if (column > 0) {
            m_list->headerItem()->setTextAlignment(column, Qt::AlignRight);
        }
    }
    for (const STATS_RECORD& record : records) {
        // The list owns the row through the parent argument. The value cells stay empty until the
        // first Update.
        auto* row = new QTreeWidgetItem(m_list, {QString::fromStdString(record.name)});
        for (int column = 1; column < 5; ++column) {
            row->setTextAlignment(column, Qt::AlignRight);
        }
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    resize(520, 360);
}

void CStatisticsWindow::Update(const std::vector<STATS_RECORD>& records) {
    const int rows = m_list->topLevelItemCount();
    // Stops at the shorter of the two: surplus records get no row, and surplus rows keep their old
    // texts.
    for (int i = 0; i < rows && i < static_cast<int>(records.size()); ++i) {
        QTreeWidgetItem* row = m_list->topLevelItem(i);
        const STATS_RECORD& record = records[static_cast<size_t>(i)];
        row->setText(1, QString::number(record.last));
        row->setText(2, QString::number(record.minimum));
        row->setText(3, QString::number(record.maximum));
        row->setText(4, QString::number(record.average));
    }
}

void CStatisticsWindow::reject() {
    // The base call comes first, so the dialog is already hidden when the callback runs.
    QDialog::reject();
    if (m_onClose) {
        m_onClose();
    }
}

}  // namespace snapview
