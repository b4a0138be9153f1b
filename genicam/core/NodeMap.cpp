#include "genicam/core/NodeMap.h"

#include <algorithm>

#include "genicam/core/Limits.h"
#include "genicam/nodes/PortNode.h"

namespace GenApi {

CNodeMap::CNodeMap(std::string deviceName) : m_deviceName(std::move(deviceName)) {}

CNodeMap::~CNodeMap() = default;

// ---- INodeMap ---------------------------------------------------------------------------------

void CNodeMap::GetNodes(node_vector& Nodes) const {
    AutoLock lock(m_lock);
    Nodes.clear();
    Nodes.reserve(m_nodes.size());
    for (const auto& node : m_nodes) {
        Nodes.push_back(node.get());
    }
}

INode* CNodeMap::GetNode(const gcstring& Name) const {
    AutoLock lock(m_lock);
    return Find(Name);
}

void CNodeMap::InvalidateNodes() const {
    AutoLock lock(m_lock);
    for (const auto& node : m_nodes) {
        node->InvalidateCache();
    }
}

void CNodeMap::Connect(IPort* pPort, const gcstring& PortName) const {
    AutoLock lock(m_lock);
    auto* port = dynamic_cast<CPortNode*>(Find(PortName));
    if (port == nullptr) {
        GENICAM_THROW(LogicalErrorException, "The description of device '", m_deviceName,
                      "' has no Port node named '", PortName, "'");
    }
    port->SetPort(pPort);
}

// ---- Loading ----------------------------------------------------------------------------------

CNode& CNodeMap::Add(std::unique_ptr<CNode> node) {
    const std::string& name = node->Name();
    if (name.empty() || name.size() > limits::kMaxNameLength) {
        GENICAM_THROW(LogicalErrorException, "A node name must have 1 to ", limits::kMaxNameLength,
                      " characters; found one with ", name.size());
    }
    if (m_nodes.size() >= limits::kMaxNodes) {
        GENICAM_THROW(LogicalErrorException, "The description has more than ", limits::kMaxNodes,
                      " nodes (at node '", name, "')");
    }
    if (m_byName.count(name) != 0) {
        GENICAM_THROW(LogicalErrorException, "Node '", name, "' is defined twice");
    }
    node->m_index = static_cast<uint32_t>(m_nodes.size());
    CNode& added = *node;
    m_nodes.push_back(std::move(node));
    m_byName.emplace(added.Name(), &added);
    return added;
}

void CNodeMap::Link() {
    for (const auto& node : m_nodes) {
        node->Link();
    }
    for (const auto& node : m_nodes) {
        node->Validate();
    }
    CheckGraph();
}

// Walks the graph of (node, facet) vertices without recursion, so that neither a cycle nor a
// long chain can exhaust the stack; rejects cycles and chains longer than the limit.
void CNodeMap::CheckGraph() {
    const size_t count = m_nodes.size() * kFacetCount;
    enum : uint8_t { kNew, kOpen, kDone };
    std::vector<uint8_t> state(count, kNew);
    std::vector<int> depth(count, 0);
    struct FRAME {
        size_t vertex;
        size_t nextEdge;
    };
    std::vector<FRAME> stack;
    auto vertexOf = [](const CNode* node, EFacet facet) {
        return size_t{node->m_index} * kFacetCount + static_cast<size_t>(facet);
    };
    for (size_t start = 0; start < count; ++start) {
        if (state[start] != kNew) {
            continue;
        }
        state[start] = kOpen;
        stack.push_back(FRAME{start, 0});
        while (!stack.empty()) {
            FRAME& frame = stack.back();
            const CNode& node = *m_nodes[frame.vertex / kFacetCount];
            auto facet = static_cast<EFacet>(frame.vertex % kFacetCount);
            const auto& edges = node.Edges();
            bool descended = false;
            while (frame.nextEdge < edges.size()) {
                const CNode::EDGE& edge = edges[frame.nextEdge++];
                if (edge.from != facet) {
                    continue;
                }
                size_t next = vertexOf(edge.target, edge.to);
                if (state[next] == kOpen) {
                    std::string path;
                    auto first = std::find_if(stack.begin(), stack.end(),
                                              [&](const FRAME& f) { return f.vertex == next; });
                    for (auto it = first; it != stack.end(); ++it) {
                        path += m_nodes[it->vertex / kFacetCount]->Name() + " -> ";
                    }
                    path += edge.target->Name();
                    GENICAM_THROW(LogicalErrorException, "Node '", edge.target->Name(),
                                  "' depends on itself through a reference cycle: ", path);
                }
                if (state[next] == kNew) {
                    state[next] = kOpen;
                    stack.push_back(FRAME{next, 0});
                    descended = true;
                    break;
                }
                depth[frame.vertex] = std::max(depth[frame.vertex], depth[next] + 1);
            }
            if (descended) {
                continue;
            }
            size_t finished = stack.back().vertex;
            state[finished] = kDone;
            stack.pop_back();
            if (depth[finished] > limits::kMaxReferenceDepth) {
                GENICAM_THROW(LogicalErrorException, "Node '",
                              m_nodes[finished / kFacetCount]->Name(),
                              "' is computed through a chain of more than ",
                              limits::kMaxReferenceDepth, " references");
            }
            if (!stack.empty()) {
                size_t parent = stack.back().vertex;
                depth[parent] = std::max(depth[parent], depth[finished] + 1);
            }
        }
    }
}

// ---- Internal ---------------------------------------------------------------------------------

CNode* CNodeMap::Find(std::string_view name) const {
    auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
}

uint32_t CNodeMap::NextMark() {
    if (++m_markCounter == 0) {
        for (const auto& node : m_nodes) {
            node->m_mark = 0;
        }
        m_markCounter = 1;
    }
    return m_markCounter;
}

void CNodeMap::NodeChanged(CNode& changed) {
    // Everything computed from the changed node may have changed with it; collect those
    // that other nodes name as pInvalidator or that select other features.
    uint32_t mark = NextMark();
    std::vector<CNode*> stack{&changed};
    std::vector<CNode*> sources;
    changed.m_mark = mark;
    while (!stack.empty()) {
        CNode* node = stack.back();
        stack.pop_back();
        if (!node->Invalidates().empty()) {
            sources.push_back(node);
        }
        for (CNode* dependent : node->Dependents()) {
            if (dependent->m_mark != mark) {
                dependent->m_mark = mark;
                stack.push_back(dependent);
            }
        }
    }
    std::vector<CNode*> targets;
    for (CNode* source : sources) {
        targets.insert(targets.end(), source->Invalidates().begin(), source->Invalidates().end());
    }
    InvalidateDownward(std::move(targets));
}

void CNodeMap::InvalidateFrom(CNode& start) {
    InvalidateDownward({&start});
}

void CNodeMap::InvalidateDownward(std::vector<CNode*> stack) {
    uint32_t mark = NextMark();
    for (CNode* node : stack) {
        node->m_mark = mark;
    }
    while (!stack.empty()) {
        CNode* node = stack.back();
        stack.pop_back();
        node->InvalidateCache();
        for (const CNode::EDGE& edge : node->Edges()) {
            if (edge.target->m_mark != mark) {
                edge.target->m_mark = mark;
                stack.push_back(edge.target);
            }
        }
    }
}

}  // namespace GenApi
