// CNodeMap: the nodes of one description, their name index, the map-wide lock and the
// propagation of changes (invalidators, selectors, overlapping registers). Created and
// owned by CNodeMapRef; it owns every node. Loading runs on the creating thread; after
// that every entry point takes the recursive lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "genicam/Interfaces.h"
#include "genicam/core/Node.h"

namespace GenApi {

class CNodeMap final : public INodeMap {
public:
    explicit CNodeMap(std::string deviceName);
    ~CNodeMap() override;
    CNodeMap(const CNodeMap&) = delete;
    CNodeMap& operator=(const CNodeMap&) = delete;

    // ---- INodeMap ---------------------------------------------------------------------
    void GetNodes(node_vector& Nodes) const override;
    INode* GetNode(const gcstring& Name) const override;
    void InvalidateNodes() const override;
    void Connect(IPort* pPort, const gcstring& PortName) const override;
    gcstring GetDeviceName() const override { return m_deviceName; }
    CLock& GetLock() const override { return m_lock; }

    // ---- Loading ------------------------------------------------------------------------
    // Takes ownership; throws LogicalErrorException on a duplicate name or too many nodes.
    CNode& Add(std::unique_ptr<CNode> node);
    // Resolves every reference, checks kinds, cycles and depths. Call once, after Add.
    void Link();

    // ---- Internal (lock held) -------------------------------------------------------------
    CNode* Find(std::string_view name) const;
    // The stored value of `node` changed: drop the caches of every node that names it (or
    // anything computed from it) as pInvalidator, or that it selects.
    void NodeChanged(CNode& node);
    // Drops the caches of `node` and of everything it is computed from.
    void InvalidateFrom(CNode& node);
    int& EvaluationDepth() { return m_evaluationDepth; }

private:
    uint32_t NextMark();
    void CheckGraph();
    // Drops the caches of the given nodes and of everything they are computed from.
    void InvalidateDownward(std::vector<CNode*> start);

    std::string m_deviceName;
    mutable CLock m_lock;
    std::vector<std::unique_ptr<CNode>> m_nodes;
    std::unordered_map<std::string_view, CNode*> m_byName;
    uint32_t m_markCounter = 0;
    int m_evaluationDepth = 0;
};

}  // namespace GenApi
