/*
 * Shows the wizard model in two Qt pages and passes the user's clicks back to it. A click changes
 * the model first, then Refresh copies the model's state into the widgets and emits
 * completeChanged, upon which the wizard asks isComplete again. The processing page starts the job
 * when it is opened. The job's reports arrive from the worker thread as queued calls, so the
 * widgets are touched on the user-interface thread only.
 */
#include "bindwright/WizardPages.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QProgressBar>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWizard>

#include "bindwright/WizardTexts.h"

namespace bindwright {

namespace {

// Stores the control's number as a dynamic property and hands the widget back in its own type, so
// it can wrap a new widget inside an initializer list.
template <class Widget>
Widget* WithId(Widget* widget, int id) {
    widget->setProperty(kControlIdProperty, id);
    return widget;
}

}  // namespace

// ---- Adapter page ----------------------------------------------------------------------

CSievepathPage::CSievepathPage(CWizardModel& model, QWidget* parent)
    : QWizardPage(parent),
      m_model(model),
      m_install(WithId(new QRadioButton(QString::fromUtf8(kInstallChoice)), IDC_INSTALL)),
      m_uninstall(WithId(new QRadioButton(QString::fromUtf8(kUninstallChoice)), IDC_UNINSTALL)),
      m_adapters(WithId(new QListWidget, IDC_ADAPTERS)) {
    setProperty(kDialogIdProperty, IDD_SIEVEPATH_PAGE);
    setTitle(QString::fromUtf8(kSievepathHeading));
    auto* choices = new QButtonGroup(this);
    choices->addButton(m_install);
    choices->addButton(m_uninstall);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_install);
    layout->addWidget(m_adapters);
    layout->addWidget(m_uninstall);
    // The clicked signal comes from the user's clicks and not from setChecked, so Refresh can set
    // the buttons without calling back into the model.
    connect(m_install, &QRadioButton::clicked, this, [this] {
        m_model.SelectInstall();
        Refresh();
    });
    connect(m_uninstall, &QRadioButton::clicked, this, [this] {
        m_model.SelectUninstall();
        Refresh();
    });
    connect(m_adapters, &QListWidget::itemChanged, this, &CSievepathPage::OnItemChanged);
}

void CSievepathPage::initializePage() {
    m_model.OnSievepathPageActive();
    // The items already belong to the list when their flags and check state are set, so each of
    // these calls emits itemChanged. Without the guard the setFlags call would report a ticked
    // line as unchecked and clear it in the model before its state is read.
    m_filling = true;
    m_adapters->clear();
    for (const ADAPTER_LINE& line : m_model.Lines()) {
        auto* item = new QListWidgetItem(QString::fromStdString(line.text), m_adapters);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(line.ticked ? Qt::Checked : Qt::Unchecked);
    }
    m_filling = false;
    Refresh();
}

void CSievepathPage::OnItemChanged(QListWidgetItem* item) {
    if (!m_filling) {
        // The list is filled in the model's order and not sorted, so the row is also the index of
        // the model's line.
        m_model.SetTicked(static_cast<size_t>(m_adapters->row(item)),
                          item->checkState() == Qt::Checked);
    }
}

void CSievepathPage::Refresh() {
    m_install->setChecked(m_model.InstallSelected());
    m_uninstall->setChecked(m_model.UninstallSelected());
    m_uninstall->setEnabled(m_model.UninstallEnabled());
    m_adapters->setEnabled(m_model.ListEnabled());
    // QWizard asks isComplete again only on this signal; without it the button to go on would keep
    // its old state.
    emit completeChanged();
}

bool CSievepathPage::isComplete() const {
    return (m_model.Buttons() & kButtonNext) != 0;
}

// ---- Processing page -------------------------------------------------------------------

CProcessingPage::CProcessingPage(CWizardModel& model, QWidget* parent)
    : QWizardPage(parent),
      m_model(model),
      m_status(WithId(new QLabel, IDC_STATUS)),
      m_progress(WithId(new QProgressBar, IDC_PROGRESS)) {
    setProperty(kDialogIdProperty, IDD_PROCESSING_PAGE);
    setTitle(QString::fromUtf8(kProcessingHeading));
    // Makes the wizard offer Finish on this page; isComplete keeps it disabled until the model
    // allows it.
    setFinalPage(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_progress);
    layout->addStretch();
}

void CProcessingPage::initializePage() {
    // This greys out the button only. Closing the window is stopped by the model's CancelEnabled,
    // which the wizard checks in reject.
    if (QAbstractButton* cancel = wizard()->button(QWizard::CancelButton)) {
        cancel->setEnabled(false);
    }
    // The job reports on its own thread: its reports come here as queued calls. The model
    // joins the job before this page can go, so the page outlives every report.
    m_model.OnProcessingPageActive(
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { Refresh(); }, Qt::QueuedConnection);
        },
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { OnJobDone(); }, Qt::QueuedConnection);
        });
    // Shows the reset progress at once, without waiting for the first queued report.
    Refresh();
}

void CProcessingPage::OnJobDone() {
    // The model joins the worker and may put the restart question in this call, so the page is
    // refreshed only after the question has been answered.
    m_model.OnJobDone();
    Refresh();
}

void CProcessingPage::Refresh() {
    // Each refresh reads the progress as it is now, not as it was when the report was queued.
    // Several reports waiting in the queue may therefore show the same, latest state.
    const JOB_PROGRESS progress = m_model.Progress();
    m_progress->setRange(progress.low, progress.high);
    m_progress->setValue(progress.position);
    m_status->setText(QString::fromStdString(progress.status));
    emit completeChanged();
}

bool CProcessingPage::isComplete() const {
    return (m_model.Buttons() & kButtonFinish) != 0;
}

}  // namespace bindwright
