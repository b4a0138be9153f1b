// The configuration dialog: hosts the Nodescope control, created by its class id through
// the component registry, hands it the port name, the port object, the read-only flag and
// then the description text (the control builds its tree when the text arrives), and passes
// the control's node-changed question on to its owner, whose answer vetoes the write.
// Modeless for a camera window's device parameters, modal for the grabber configuration.
// Esc and Enter pressed on the dialog itself are swallowed, and OK closes only from there, so
// Enter inside the control's editors never closes it. UI thread.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "nodescope/Nodescope.h"
#include "snapview/seams/Prompts.h"

namespace snapview {

class CCameraConfigDlg : public QDialog {
    Q_OBJECT

public:
    struct HOOKS {
        // Cancel: the owner forgets and destroys the dialog (camera windows); may be empty.
        std::function<void()> onCancel;
        // A node is about to change: nonzero refuses the write (the owner's answer to its
        // private message WM_USER+2000).
        std::function<intptr_t(const char* nodeName, intptr_t lParam)> onNodeChanged;
    };

    CCameraConfigDlg(IPrompts& prompts, const QString& caption, const std::string& xml,
                     const std::string& portName, components::IUnknown* port, bool readOnly,
                     QWidget* parent, HOOKS hooks);
    ~CCameraConfigDlg() override;

    // Creates the control and sets its properties; false (after an "Error" box) when the
    // control cannot be created.
    bool Initialize();
    // The control's locked property (acquisition running).
    void SetLocked(bool locked);
    nodescope::_DNodescope* Control() const { return m_control; }

    void accept() override;
    void reject() override;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool DialogHasFocus() const;

    IPrompts& m_prompts;
    QString m_caption;
    std::string m_xml;
    std::string m_portName;
    components::IUnknown* m_port;
    bool m_readOnly;
    HOOKS m_hooks;
    nodescope::_DNodescope* m_control = nullptr;
};

}  // namespace snapview
