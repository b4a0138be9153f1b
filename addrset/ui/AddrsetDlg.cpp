/*
 * Builds the main window and runs its scan, AutoConfig and settings steps through the
 * configurator. A scan replaces m_cameras and adds one table row per entry in the same order, so a
 * row number doubles as an index, as it does for the adapter table and m_adapters. Scan and
 * AutoConfig use the adapter selected at that moment, while the settings dialog gets
 * m_scannedAdapter, the copy kept by the last scan. AutoConfig works on the cameras of the last
 * scan, a list that is empty until one has run.
 */
#include "addrset/ui/AddrsetDlg.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "addrset/core/AddrsetTexts.h"
#include "addrset/ui/CameraSettingsDlg.h"
#include "addrset/ui/ControlIds.h"
#include "addrset/ui/MessageService.h"

namespace addrset {

namespace {

struct COLUMN {
    const char* title;
    int width;
};

const COLUMN kNicColumns[] = {{"IP Address", 110}, {"Subnet Mask", 110}};
// AddCameraRow fills its cells by position, so a column added or moved here needs the same change
// in its cells array.
const COLUMN kCameraColumns[] = {
    {"Vendor", 120},      {"ModelName", 100},   {"UserDefinedName", 120},
    {"MAC Address", 120}, {"IP Address", 100},  {"Subnet Mask", 80},
    {"DHCP", 80},         {"PersistentIP", 80}, {"Status", 100}};

// The list has no parent yet; adding it to the dialog's layout hands it to the dialog, which then
// deletes it.
QTableWidget* NewList(int id) {
    auto* list = new QTableWidget;
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(true);
    list->setWordWrap(false);
    list->verticalHeader()->hide();
    SetControlId(*list, id);
    return list;
}

// N is deduced from the array, so the column count follows the table: 2 for kNicColumns, 9 for
// kCameraColumns.
template <size_t N>
void SetColumns(QTableWidget& list, const COLUMN (&columns)[N]) {
    list.setColumnCount(static_cast<int>(N));
    for (size_t i = 0; i < N; ++i) {
        list.setHorizontalHeaderItem(static_cast<int>(i), new QTableWidgetItem(columns[i].title));
        list.setColumnWidth(static_cast<int>(i), columns[i].width);
    }
}

QPushButton* NewButton(const char* title, int id) {
    auto* button = new QPushButton(title);
    SetControlId(*button, id);
    return button;
}

QString Ip(uint32_t ip) {
    return QString::fromStdString(FormatIp(ip));
}

}  // namespace

CAddrsetDlg::CAddrsetDlg(CIpConfigurator& configurator, std::vector<ADAPTER_ENTRY> adapters,
                         IMessageService& messages, QWidget* parent)
    : QDialog(parent),
      m_configurator(configurator),
      m_adapters(std::move(adapters)),
      m_messages(messages) {
    setWindowTitle(QString::fromUtf8(text::kTitle));
    runSettings = [](CCameraSettingsDlg& dialog) { dialog.exec(); };
    auto* layout = new QVBoxLayout(this);

    layout->addWidget(new QLabel(QString::fromUtf8(text::kStep1)));
    auto* nicGroup = new QLabel("Network Interface Cards");
    layout->addWidget(nicGroup);
    m_nicList = NewList(IDC_NIC_LIST);
    SetColumns(*m_nicList, kNicColumns);
    m_nicList->setRowCount(static_cast<int>(m_adapters.size()));
    for (size_t i = 0; i < m_adapters.size(); ++i) {
        const int row = static_cast<int>(i);
        m_nicList->setItem(row, 0, new QTableWidgetItem(Ip(m_adapters[i].ip)));
        m_nicList->setItem(row, 1, new QTableWidgetItem(Ip(m_adapters[i].netmask)));
    }
    m_nicList->setMaximumHeight(120);
    layout->addWidget(m_nicList);

    // Widgets added to this row get the dialog as their parent once addLayout attaches the row to
    // the main layout.
    auto* step2 = new QHBoxLayout;
    step2->addWidget(new QLabel(QString::fromUtf8(text::kStep2)));
    auto* scan = NewButton("Scan and Check", IDC_SCAN);
    step2->addWidget(scan);
    step2->addStretch();
    layout->addLayout(step2);

    layout->addWidget(new QLabel("Camera List"));
    m_cameraList = NewList(IDC_CAMERA_LIST);
    ResetCameraList();
    // The nine camera columns add up to 900 pixels, so a width of 920 leaves 20 beyond them.
    m_cameraList->setMinimumSize(920, 180);
    layout->addWidget(m_cameraList);

    auto* step3 = new QHBoxLayout;
    step3->addWidget(new QLabel(QString::fromUtf8(text::kStep3)));
    step3->addStretch();
    auto* autoConfig = NewButton("AutoConfig", IDC_AUTOCONFIG);
    step3->addWidget(autoConfig);
    layout->addLayout(step3);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* ok = NewButton("OK", IDOK);
    bottom->addWidget(ok);
    layout->addLayout(bottom);

    connect(scan, &QPushButton::clicked, this, [this] { OnScanAndCheck(); });
    connect(autoConfig, &QPushButton::clicked, this, [this] { OnAutoConfig(); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The signal's row and column are dropped; OnCameraClicked reads the list's current row
    // instead, so it can also be called without a click.
    connect(m_cameraList, &QTableWidget::cellClicked, this, [this] { OnCameraClicked(); });
}

// Shows the messages one after another; with modal boxes each waits for the user, so main skips
// this call when it only takes a screenshot.
void CAddrsetDlg::ShowAdapterConflicts() {
    for (const std::string& message : AdapterConflictMessages(m_adapters)) {
        m_messages.Show(this, QString::fromStdString(message), true);
    }
}

// Returns a pointer into m_adapters, or null after telling the user to select one, so callers just
// return on null.
const ADAPTER_ENTRY* CAddrsetDlg::SelectedAdapter() {
    const int row = m_nicList->currentRow();
    // Qt can keep a current cell that is not selected, so the row number alone does not prove a
    // selection.
    const bool selected =
        row >= 0 && m_nicList->item(row, 0) != nullptr && m_nicList->item(row, 0)->isSelected();
    if (!selected || static_cast<size_t>(row) >= m_adapters.size()) {
        m_messages.Show(this, QString::fromUtf8(text::kSelectNicFirst), true);
        return nullptr;
    }
    return &m_adapters[static_cast<size_t>(row)];
}

// clear() also removes the header items but keeps the rows, hence the row count of 0 and the
// columns set up again.
void CAddrsetDlg::ResetCameraList() {
    m_cameraList->clear();
    m_cameraList->setRowCount(0);
    SetColumns(*m_cameraList, kCameraColumns);
}

void CAddrsetDlg::AddCameraRow(const CAMERA_ENTRY& camera) {
    const int row = m_cameraList->rowCount();
    m_cameraList->insertRow(row);
    const QString enabled = QString::fromUtf8(text::kEnabled);
    // One cell per entry of kCameraColumns, in its order. A switch that is off leaves its cell
    // blank.
    const QString cells[] = {QString::fromStdString(camera.vendor),
                             QString::fromStdString(camera.model),
                             QString::fromStdString(camera.userDefinedName),
                             QString::fromStdString(FormatMac(camera.mac)),
                             Ip(camera.ip),
                             Ip(camera.subnetMask),
                             camera.dhcp ? enabled : QString(),
                             camera.persistentIp ? enabled : QString(),
                             QString::fromUtf8(camera.good ? text::kGood : text::kNoGood)};
    for (int column = 0; column < static_cast<int>(std::size(cells)); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        item->setBackground(camera.good ? kGoodColour : kNoGoodColour);
        m_cameraList->setItem(row, column, item);
    }
}

void CAddrsetDlg::OnScanAndCheck() {
    // Emptied before the adapter is checked, so with no adapter selected the old cameras are gone
    // from both the list and m_cameras.
    m_cameras.clear();
    ResetCameraList();
    const ADAPTER_ENTRY* adapter = SelectedAdapter();
    if (adapter == nullptr) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A copy, so that selecting another adapter later does not change the one a clicked camera is
    // configured through.
    m_scannedAdapter = *adapter;
    m_cameras = m_configurator.Scan(*adapter).cameras;
    for (const CAMERA_ENTRY& camera : m_cameras) {
        AddCameraRow(camera);
    }
    QApplication::restoreOverrideCursor();
}

// Each nonzero force result gets its own message. The success message and the new scan come only
// when AllAcknowledged() holds; otherwise the list keeps the rows of the last scan.
void CAddrsetDlg::OnAutoConfig() {
    const ADAPTER_ENTRY* adapter = SelectedAdapter();
    if (adapter == nullptr) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const AUTOCONFIG_OUTCOME outcome = m_configurator.AutoConfig(*adapter, m_cameras);
    // Restored before the messages, which would otherwise appear under the wait cursor.
    QApplication::restoreOverrideCursor();
    for (const FORCE_RESULT& force : outcome.forced) {
        if (force.result != 0) {
            m_messages.Show(this, QString::fromStdString(ForceIpFailureText(force.result)), true);
        }
    }
    if (outcome.unassigned != 0) {
        m_messages.Show(this, QString::fromUtf8(text::kNoFreeAddress), true);
    }
    if (outcome.AllAcknowledged()) {
        m_messages.Show(this, QString::fromUtf8(text::kAllForced), false);
        OnScanAndCheck();
    }
}

void CAddrsetDlg::OnCameraClicked() {
    const int row = m_cameraList->currentRow();
    if (row < 0 || static_cast<size_t>(row) >= m_cameras.size()) {
        return;
    }
    {
        // The inner block destroys the dialog before the new scan replaces m_cameras.
        CCameraSettingsDlg settings(m_configurator, m_scannedAdapter,
                                    m_cameras[static_cast<size_t>(row)], m_messages, this);
        runSettings(settings);
    }
    // Runs however the dialog was closed, written or not, and searches the adapter selected now.
    OnScanAndCheck();
}

}  // namespace addrset
