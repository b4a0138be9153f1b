// CStatisticsWindow: the modeless "Statistics" window of a camera window, one row per
// statistics record with its last, minimum, maximum and average values. It shows the copies
// the acquisition thread posts; closing it tells the owner. UI thread.
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "snapview/acquisition/StreamStatistics.h"

class QTreeWidget;

namespace snapview {

class CStatisticsWindow : public QDialog {
    Q_OBJECT
public:
    CStatisticsWindow(const std::vector<STATS_RECORD>& records, std::function<void()> onClose,
                      QWidget* parent = nullptr);
    // Rewrites the value columns of the rows whose records are given (by position).
    void Update(const std::vector<STATS_RECORD>& records);
    QTreeWidget* List() const { return m_list; }

protected:
    void reject() override;

private:
    QTreeWidget* m_list;
    std::function<void()> m_onClose;
};

}  // namespace snapview
