// The wizard's two pages over CWizardModel: the adapter page (dialog 108) and the
// processing page (dialog 110). Every control carries its dialog id in the property
// "controlId" (the pages carry "dialogId"), so tests find them as the ids name them.
//
// User-interface thread only; the processing page receives the job's reports as queued
// calls.
#pragma once

#include <QWizardPage>

#include "bindwright/WizardModel.h"

class QButtonGroup;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QRadioButton;

namespace bindwright {

inline constexpr char kControlIdProperty[] = "controlId";
inline constexpr char kDialogIdProperty[] = "dialogId";

class CSievepathPage : public QWizardPage {
    Q_OBJECT
public:
    CSievepathPage(CWizardModel& model, QWidget* parent = nullptr);
    void initializePage() override;
    bool isComplete() const override;

private:
    void Refresh();
    void OnItemChanged(QListWidgetItem* item);

    CWizardModel& m_model;
    QRadioButton* m_install;
    QRadioButton* m_uninstall;
    QListWidget* m_adapters;
    bool m_filling = false;
};

class CProcessingPage : public QWizardPage {
    Q_OBJECT
public:
    CProcessingPage(CWizardModel& model, QWidget* parent = nullptr);
    void initializePage() override;
    bool isComplete() const override;

private:
    void Refresh();
    void OnJobDone();

    CWizardModel& m_model;
    QLabel* m_status;
    QProgressBar* m_progress;
};

}  // namespace bindwright
