/*
 * Builds the form for one camera and turns its fields into a PERSISTENT_SETTINGS that the
 * configurator writes. The dialog keeps its own copies of the adapter and the camera, so a change
 * to the caller's list does not reach it. Address fields are checked twice: a validator limits
 * what can be typed, and OnWrite parses the text before anything is sent. Writing leaves the
 * dialog open, so the user can correct a value and write again.
 */
#include "addrset/ui/CameraSettingsDlg.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "addrset/core/AddrsetTexts.h"
#include "addrset/ui/ControlIds.h"
#include "addrset/ui/MessageService.h"

namespace addrset {

namespace {

QString Ip(uint32_t ip) {
    return QString::fromStdString(FormatIp(ip));
}

QLineEdit* ReadOnlyField(const std::string& value, int id) {
    auto* field = new QLineEdit(QString::fromStdString(value));
    field->setReadOnly(true);
    SetControlId(*field, id);
    return field;
}

}  // namespace

CCameraSettingsDlg::CCameraSettingsDlg(CIpConfigurator& configurator, const ADAPTER_ENTRY& adapter,
                                       const CAMERA_ENTRY& camera, IMessageService& messages,
                                       QWidget* parent)
    : QDialog(parent),
      m_configurator(configurator),
      m_adapter(adapter),
      m_camera(camera),
      m_messages(messages) {
    setWindowTitle(QString::fromUtf8(text::kSettingsTitle));
    auto* layout = new QVBoxLayout(this);

    auto* identity = new QFormLayout;
    identity->addRow("Vendor", ReadOnlyField(camera.vendor, IDC_VENDOR));
    identity->addRow("Model Name", ReadOnlyField(camera.model, IDC_MODEL_NAME));
    identity->addRow("MAC Address", ReadOnlyField(FormatMac(camera.mac, true), IDC_MAC_ADDRESS));
    layout->addLayout(identity);

    // Appends a titled group holding one check box to the main layout, so the order of the calls
    // is the order on screen. The group owns the box and its layout.
    auto switchBox = [&](const char* title, int id, bool on) {
        auto* group = new QGroupBox(title);
        auto* box = new QCheckBox(QString::fromUtf8(text::kEnabled), group);
        box->setChecked(on);
        SetControlId(*box, id);
        (new QHBoxLayout(group))->addWidget(box);
        layout->addWidget(group);
        return box;
    };
    m_dhcp = switchBox("DHCP", IDC_DHCP, camera.dhcp);
    m_persistentIp = switchBox("Persistent IP", IDC_PERSISTENT_IP, camera.persistentIp);

    auto* addresses = new QFormLayout;
    m_ip = AddressField(IDC_PERSISTENT_IP_ADDRESS);
    m_mask = AddressField(IDC_PERSISTENT_SUBNET_MASK);
    m_gateway = AddressField(IDC_PERSISTENT_GATEWAY);
    // The fields start from the address, mask and gateway in the camera's entry; the first two are
    // what the camera list shows.
    m_ip->setText(Ip(camera.ip));
    m_mask->setText(Ip(camera.subnetMask));
    m_gateway->setText(Ip(camera.gateway));
    addresses->addRow("Persistent IP Address", m_ip);
    addresses->addRow("PersistentIP Subnet Mask", m_mask);
    addresses->addRow("PersistentIP Default Gateway", m_gateway);
    m_name = new QLineEdit(QString::fromStdString(camera.userDefinedName));
    SetControlId(*m_name, IDC_USER_DEFINED_NAME);
    addresses->addRow("User Defined Name", m_name);
    layout->addLayout(addresses);

    auto* buttons = new QHBoxLayout;
    auto* write = new QPushButton("Write");
    auto* close = new QPushButton("Close");
    SetControlId(*write, IDC_WRITE);
    SetControlId(*close, IDCLOSE);
    buttons->addStretch();
    buttons->addWidget(write);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(write, &QPushButton::clicked, this, [this] { OnWrite(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

// Each part of the address matches 250-255, 200-249, 100-199 or 0-99 without a leading zero. After
// "25" a typed 6 is refused, since 256 fits none of these, while a 5 is accepted.
QLineEdit* CCameraSettingsDlg::AddressField(int id) {
    auto* field = new QLineEdit;
    static const QRegularExpression kDotted(
        "^((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\\.){3}"
        "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])$");
    // The field is the validator's parent and deletes it.
    field->setValidator(new QRegularExpressionValidator(kDotted, field));
    SetControlId(*field, id);
    return field;
}

// Stops at the first address that does not parse, with one message and nothing written. All three
// must parse, even with the persistent IP switch off.
void CCameraSettingsDlg::OnWrite() {
    PERSISTENT_SETTINGS settings;
    settings.dhcp = m_dhcp->isChecked();
    settings.persistentIp = m_persistentIp->isChecked();
    settings.userDefinedName = m_name->text().toStdString();
    // Pairs each field with the member of settings it fills and the label used in its message.
    const struct {
        QLineEdit* field;
        uint32_t* value;
        const char* what;
    } fields[] = {{m_ip, &settings.ip, "Persistent IP Address"},
                  {m_mask, &settings.subnetMask, "PersistentIP Subnet Mask"},
                  {m_gateway, &settings.gateway, "PersistentIP Default Gateway"}};
    // The validator lets unfinished text such as "10.0." stand in a field, so the text is parsed
    // again here.
    for (const auto& f : fields) {
        if (!ParseIp(f.field->text().trimmed().toStdString(), *f.value)) {
            m_messages.Show(
                this,
                QString("%1: '%2' is not an IPv4 address (a.b.c.d).").arg(f.what, f.field->text()),
                true);
            return;
        }
    }
    const WRITE_OUTCOME outcome = m_configurator.WriteSettings(m_adapter, m_camera, settings);
    // The configurator supplies the text for success and failure alike; only the kind of message
    // differs.
    m_messages.Show(this, QString::fromStdString(outcome.message), !outcome.Succeeded());
}

}  // namespace addrset
