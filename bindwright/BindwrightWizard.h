// The Bindwright wizard window: a QWizard with the adapter page and the processing page over
// one CWizardModel, which it owns. The services are borrowed and must outlive it.
//
// User-interface thread only.
#pragma once

#include <QWizard>
#include <memory>

#include "bindwright/WizardModel.h"

namespace bindwright {

class CSievepathPage;
class CProcessingPage;

class CBindwrightWizard : public QWizard {
    Q_OBJECT
public:
    CBindwrightWizard(WIZARD_SERVICES services, const std::string& programFolder, bool setupMode,
                      QWidget* parent = nullptr);
    ~CBindwrightWizard() override;

    CWizardModel& Model() { return *m_model; }

    // Cancel and closing the window do nothing while the job runs.
    void reject() override;

private:
    std::unique_ptr<CWizardModel> m_model;  // goes first, waiting for its job: see destructor
};

// Message boxes as Qt dialogs over the wizard.
class CQtMessageBoxes final : public IMessageBoxes {
public:
    explicit CQtMessageBoxes(QWidget* parent = nullptr) : m_parent(parent) {}
    void SetParent(QWidget* parent) { m_parent = parent; }
    void Error(const std::string& caption, const std::string& text) override;
    void Information(const std::string& caption, const std::string& text) override;
    bool AskYesNo(const std::string& caption, const std::string& text) override;

private:
    QWidget* m_parent;
};

}  // namespace bindwright
