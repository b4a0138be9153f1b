/*
 * Draws and edits addresses held in a 64-bit value. Both row kinds share the drawing and editing
 * code and differ in the virtual ValueText; the editor sees only the low 32 bits, which OnCommit
 * joins with the untouched high part.
 */
#include "proptree/PropTreeItemIPAddress.h"

#include <QLineEdit>

#include "gev/MacText.h"
#include "proptree/IPAddressCtrl.h"
#include "proptree/PropTree.h"

namespace proptree {

QString FormatIPAddress(uint32_t address) {
    return QString::asprintf("%u.%u.%u.%u", address >> 24 & 0xFF, address >> 16 & 0xFF,
                             address >> 8 & 0xFF, address & 0xFF);
}

// Takes the bytes from the top down: for 0x001122334455 the shift is 40 for i = 0, giving 0x00,
// and 0 for i = 5, giving 0x55.
QString FormatMACAddress(uint64_t address) {
    uint8_t mac[6];
    for (int i = 0; i < 6; ++i) {
        mac[i] = static_cast<uint8_t>(address >> (40 - 8 * i));
    }
    return QString::fromStdString(ethframe::FormatMac(mac, '-'));
}

CIPAddressCtrl* CPropTreeItemIPAddress::GetAddressCtrl() const {
    return static_cast<CIPAddressCtrl*>(GetEditor());
}

QString CPropTreeItemIPAddress::ValueText() const {
    return FormatIPAddress(static_cast<uint32_t>(m_value));
}

void CPropTreeItemIPAddress::DrawAttribute(QPainter& painter, const QRect& rc) {
    DrawValueText(painter, rc, ValueText());
}

void CPropTreeItemIPAddress::OnRefresh() {
    if (GetAddressCtrl() != nullptr) {
        GetAddressCtrl()->SetAddress(static_cast<uint32_t>(m_value));
    }
}

void CPropTreeItemIPAddress::OnCommit() {
    if (GetAddressCtrl() != nullptr) {
        HideEditor();
        const uint64_t high = static_cast<uint64_t>(m_value) & ~uint64_t{0xFFFFFFFF};
        m_value = static_cast<int64_t>(high | GetAddressCtrl()->GetAddress());
    }
}

void CPropTreeItemIPAddress::OnActivate() {
    if (GetAddressCtrl() == nullptr) {
        auto* ctrl = new CIPAddressCtrl(GetCtrlParent());
        ctrl->setFont(GetPropTree()->GetNormalFont());
        SetEditor(ctrl);
        // The keyboard focus sits in one of the four fields, so each is watched along with the
        // control to catch Enter and Escape there.
        WatchEditorKeys(
            {ctrl, ctrl->GetField(0), ctrl->GetField(1), ctrl->GetField(2), ctrl->GetField(3)});
    }
    CIPAddressCtrl* ctrl = GetAddressCtrl();
    ctrl->SetAddress(static_cast<uint32_t>(m_value));
    PlaceEditor(ctrl, GetAttributeRect().adjusted(0, 0, -3, 0));
    ctrl->SetFieldFocus(0);
}

uint64_t CPropTreeItemMACAddress::SetValue64(uint64_t value) {
    SetItemValue(static_cast<int64_t>(value));
    return value;
}

QString CPropTreeItemMACAddress::ValueText() const {
    return FormatMACAddress(static_cast<uint64_t>(Value()));
}

}  // namespace proptree
