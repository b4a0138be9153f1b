#include "genicam/nodes/PortNode.h"

#include "genicam/nodes/RegisterAccess.h"

namespace GenApi {

void CPortNode::Read(void* pBuffer, int64_t Address, int64_t Length) {
    auto lock = Guard();
    CheckReadable();
    ReadPort(pBuffer, Address, Length);
}

void CPortNode::Write(const void* pBuffer, int64_t Address, int64_t Length) {
    auto lock = Guard();
    CheckWritable();
    WritePort(pBuffer, Address, Length);
}

void CPortNode::SetPort(IPort* port) {
    m_port = port;
    for (CRegisterAccess* reg : m_registers) {
        reg->Invalidate();
    }
}

void CPortNode::CheckConnected(int64_t length) const {
    if (m_port == nullptr) {
        GENICAM_THROW(AccessException, "Port '", m_name, "' is not connected");
    }
    if (length < 0) {
        GENICAM_THROW(InvalidArgumentException, "Port '", m_name, "': negative length ", length);
    }
}

void CPortNode::ReadPort(void* buffer, int64_t address, int64_t length) {
    CheckConnected(length);
    m_port->Read(buffer, address, length);
}

void CPortNode::WritePort(const void* buffer, int64_t address, int64_t length) {
    CheckConnected(length);
    // Drop overlapping cached bytes first: even a failed write may have changed the device.
    for (CRegisterAccess* reg : m_registers) {
        reg->InvalidateIfOverlaps(address, length);
    }
    m_port->Write(buffer, address, length);
}

EAccessMode CPortNode::OwnAccess() {
    return m_port != nullptr ? m_port->GetAccessMode() : NA;
}

}  // namespace GenApi
