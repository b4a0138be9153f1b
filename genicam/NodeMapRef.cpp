#include "genicam/NodeMapRef.h"

#include "genicam/core/NodeMap.h"
#include "genicam/xml/DescriptionLoader.h"

namespace GenApi {

CNodeMapRef::CNodeMapRef(const gcstring& DeviceName) : m_deviceName(DeviceName) {}

CNodeMapRef::~CNodeMapRef() = default;

void CNodeMapRef::_LoadXMLFromString(const gcstring& XmlText) {
    if (m_map) {
        GENICAM_THROW(LogicalErrorException, "The node map of device '", m_deviceName,
                      "' is already loaded");
    }
    auto map = std::make_unique<CNodeMap>(m_deviceName);
    LoadDescription(*map, XmlText);
    m_map = std::move(map);
}

INode* CNodeMapRef::_GetNode(const gcstring& Name) const {
    return m_map ? m_map->GetNode(Name) : nullptr;
}

void CNodeMapRef::_GetNodes(node_vector& Nodes) const {
    Nodes.clear();
    if (m_map) {
        m_map->GetNodes(Nodes);
    }
}

void CNodeMapRef::_InvalidateNodes() const {
    if (m_map) {
        m_map->InvalidateNodes();
    }
}

void CNodeMapRef::_Connect(IPort* pPort, const gcstring& PortName) const {
    _Ptr()->Connect(pPort, PortName);
}

void CNodeMapRef::_Connect(IPort* pPort) const {
    _Connect(pPort, "Device");
}

INodeMap* CNodeMapRef::_Ptr() const {
    if (!m_map) {
        GENICAM_THROW(LogicalErrorException, "The node map of device '", m_deviceName,
                      "' is not loaded");
    }
    return m_map.get();
}

}  // namespace GenApi
