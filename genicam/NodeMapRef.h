// A program's handle on one node map: constructed with a device name, loaded once from
// the text of a description file, connected to the program's ports by Port node name.
// It owns the map and every node in it; node pointers die with it. The calls may come
// from any thread (the map's lock serialises them); loading happens once, before use.
#pragma once

#include <memory>

#include "genicam/Interfaces.h"

namespace GenApi {

class CNodeMap;

class CNodeMapRef {
public:
    explicit CNodeMapRef(const gcstring& DeviceName = "Device");
    ~CNodeMapRef();
    CNodeMapRef(const CNodeMapRef&) = delete;
    CNodeMapRef& operator=(const CNodeMapRef&) = delete;

    // Builds the map from description-file text. Throws RuntimeException for a document
    // that is not usable XML or too large, LogicalErrorException for a description that
    // contradicts itself (naming the node), and LogicalErrorException when already loaded.
    void _LoadXMLFromString(const gcstring& XmlText);
    bool _IsLoaded() const { return m_map != nullptr; }

    // Null when absent or when nothing is loaded.
    INode* _GetNode(const gcstring& Name) const;
    void _GetNodes(node_vector& Nodes) const;
    void _InvalidateNodes() const;
    // See INodeMap::Connect. The single-argument form uses the port name "Device".
    void _Connect(IPort* pPort, const gcstring& PortName) const;
    void _Connect(IPort* pPort) const;
    gcstring _GetDeviceName() const { return m_deviceName; }
    // The loaded map; throws LogicalErrorException before loading.
    INodeMap* _Ptr() const;

private:
    gcstring m_deviceName;
    std::unique_ptr<CNodeMap> m_map;
};

}  // namespace GenApi
