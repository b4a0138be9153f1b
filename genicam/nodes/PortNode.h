// Port: the node through which registers reach the device. A program connects its own
// IPort to it by name; until then every register behind it is not available. Writes
// through it drop the cached bytes of every register on the port that overlaps them.
// Owned by the map; the connected port is borrowed and must outlive the map's use.
#pragma once

#include <vector>

#include "genicam/core/Node.h"

namespace GenApi {

class CRegisterAccess;

class CPortNode final : public CNode, public virtual IPort {
public:
    using CNode::CNode;

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIPort; }

    // IPort, for callers that read raw bytes through the map's port node.
    void Read(void* pBuffer, int64_t Address, int64_t Length) override;
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override;

    // Internal (lock held).
    void SetPort(IPort* port);
    void AddRegister(CRegisterAccess& reg) { m_registers.push_back(&reg); }
    void ReadPort(void* buffer, int64_t address, int64_t length);
    void WritePort(const void* buffer, int64_t address, int64_t length);

protected:
    EAccessMode OwnAccess() override;

private:
    void CheckConnected(int64_t length) const;

    IPort* m_port = nullptr;
    std::vector<CRegisterAccess*> m_registers;
};

}  // namespace GenApi
