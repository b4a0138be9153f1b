#include "snapview/nodemaps/CameraConfigDlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "components/ComponentRegistry.h"
#include "snapview/app/Context.h"

namespace snapview {

namespace {

// Dialog 135 (359 x 294 dialog units of Arial 8) and the control's place in it.
constexpr int kDialogWidth = 540;
constexpr int kDialogHeight = 478;
constexpr int kMargin = 10;

}  // namespace

CCameraConfigDlg::CCameraConfigDlg(IPrompts& prompts, const QString& caption,
                                   const std::string& xml, const std::string& portName,
                                   components::IUnknown* port, bool readOnly, QWidget* parent,
                                   HOOKS hooks)
    : QDialog(parent),
      m_prompts(prompts),
      m_caption(caption),
      m_xml(xml),
      m_portName(portName),
      m_port(port),
      m_readOnly(readOnly),
      m_hooks(std::move(hooks)) {
    resize(kDialogWidth, kDialogHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
}

CCameraConfigDlg::~CCameraConfigDlg() {
    // The control's widget is a child of this dialog and ends with it; the object's other
    // parts end with Release.
    if (m_control != nullptr) {
        m_control->Release();
    }
}

bool CCameraConfigDlg::Initialize() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setWindowTitle(m_caption);
    components::HRESULT hr = components::S_OK;
    m_control = components::CreateComponent<nodescope::_DNodescope>(
        nodescope::CLSID_Nodescope, this, nodescope::IID__DNodescope, &hr);
    if (m_control == nullptr) {
        QApplication::restoreOverrideCursor();
        m_prompts.MessageBox(
            this, "Error",
            QString("The feature explorer control (Nodescope) cannot be created (0x%1). "
                    "Install Snapview with its control, or register the control again.")
                .arg(static_cast<uint32_t>(hr), 8, 16, QChar('0')),
            EIcon::Error, EButtons::Ok);
        return false;
    }
    layout()->addWidget(m_control->GetWidget());
    // The order matters: the tree is built when the text arrives, over the port set before.
    components::PutProperty(*m_control, nodescope::DISPID_PORTNAME, m_portName);
    components::PutProperty(*m_control, nodescope::DISPID_PORT, m_port);
    components::PutProperty(*m_control, nodescope::DISPID_READONLY, m_readOnly);
    components::PutProperty(*m_control, nodescope::DISPID_XML, m_xml);
    setFocus();
    QApplication::restoreOverrideCursor();
    return true;
}

void CCameraConfigDlg::SetLocked(bool locked) {
    if (m_control != nullptr) {
        components::PutProperty(*m_control, nodescope::DISPID_LOCKED, locked);
    }
}

bool CCameraConfigDlg::DialogHasFocus() const {
    // The widget of this window that has (or last had) the focus; none means the dialog.
    const QWidget* focused = focusWidget();
    return focused == nullptr || focused == this;
}

void CCameraConfigDlg::accept() {
    // Enter inside the control's editors reaches the dialog's default action: only close
    // when the dialog itself has the focus.
    if (DialogHasFocus()) {
        QDialog::accept();
    }
}

void CCameraConfigDlg::reject() {
    QDialog::reject();
    if (m_hooks.onCancel) {
        m_hooks.onCancel();
    }
}

void CCameraConfigDlg::keyPressEvent(QKeyEvent* event) {
    const bool enterOrEscape = event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
                               event->key() == Qt::Key_Enter;
    if (enterOrEscape && DialogHasFocus()) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CCameraConfigDlg::event(QEvent* event) {
    if (event->type() == static_cast<QEvent::Type>(nodescope::NodeChangedMessage())) {
        auto* message = static_cast<components::CMessageEvent*>(event);
        const intptr_t result =
            m_hooks.onNodeChanged
                ? m_hooks.onNodeChanged(nodescope::NodeChangedName(*message), message->LParam())
                : 0;
        message->SetResult(result);
        message->accept();
        return true;
    }
    return QDialog::event(event);
}

}  // namespace snapview
