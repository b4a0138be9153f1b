#include "bindwright/BindwrightWizard.h"

#include <QMessageBox>

#include "bindwright/WizardPages.h"
#include "bindwright/WizardTexts.h"

namespace bindwright {

CBindwrightWizard::CBindwrightWizard(WIZARD_SERVICES services, const std::string& programFolder,
                                     bool setupMode, QWidget* parent)
    : QWizard(parent), m_model(std::make_unique<CWizardModel>(services, programFolder, setupMode)) {
    setWindowTitle(QString::fromUtf8(kTitle));
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    auto* sievepath = new CSievepathPage(*m_model);
    // Once the job has started there is no way back: the first page commits, but its button
    // still says Next.
    sievepath->setCommitPage(true);
    setButtonText(QWizard::CommitButton, buttonText(QWizard::NextButton));
    addPage(sievepath);
    addPage(new CProcessingPage(*m_model));
}

CBindwrightWizard::~CBindwrightWizard() {
    // The job's reports go to the processing page: the job ends before the pages go.
    m_model.reset();
}

void CBindwrightWizard::reject() {
    if (m_model->CancelEnabled()) {
        QWizard::reject();
    }
}

void CQtMessageBoxes::Error(const std::string& caption, const std::string& text) {
    QMessageBox::critical(m_parent, QString::fromStdString(caption), QString::fromStdString(text));
}

void CQtMessageBoxes::Information(const std::string& caption, const std::string& text) {
    QMessageBox::information(m_parent, QString::fromStdString(caption),
                             QString::fromStdString(text));
}

bool CQtMessageBoxes::AskYesNo(const std::string& caption, const std::string& text) {
    return QMessageBox::question(m_parent, QString::fromStdString(caption),
                                 QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace bindwright
