// Address rows. An IP address row holds an IPv4 address (bits 31-24 first) drawn as
// "a.b.c.d" and edited with CIPAddressCtrl. A MAC address row holds a 48-bit address
// drawn as "00-11-22-33-44-55"; its editor works on the low 32 bits and keeps the rest.
#pragma once

#include "proptree/PropTreeItem.h"

namespace proptree {

class CIPAddressCtrl;

class CPropTreeItemIPAddress : public CPropTreeItem {
public:
    CIPAddressCtrl* GetAddressCtrl() const;

    int GetHeight() override { return 40; }
    int64_t GetItemValue() override { return m_value; }
    void SetItemValue(int64_t value) override { m_value = value; }
    void DrawAttribute(QPainter& painter, const QRect& rc) override;
    void OnRefresh() override;
    void OnCommit() override;
    void OnActivate() override;
    bool CanActivate() const override { return true; }

protected:
    virtual QString ValueText() const;
    int64_t Value() const { return m_value; }

private:
    int64_t m_value = 0;
};

class CPropTreeItemMACAddress : public CPropTreeItemIPAddress {
public:
    // Sets the 64-bit value the row shows; returns it.
    uint64_t SetValue64(uint64_t value);

protected:
    QString ValueText() const override;
};

// "192.168.1.1" for 0xC0A80101.
QString FormatIPAddress(uint32_t address);
// "00-11-22-33-44-55" for 0x001122334455 (bits above 47 are not shown).
QString FormatMACAddress(uint64_t address);

}  // namespace proptree
