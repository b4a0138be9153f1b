#include "genicam/nodes/FloatNode.h"

namespace GenApi {

bool CFloatNode::ParseProperty(const pugi::xml_node& property) {
    return m_source.ParseProperty(*this, property) ||
           ParseFloatProperty(property, "Min", "pMin", m_min) ||
           ParseFloatProperty(property, "Max", "pMax", m_max) ||
           ParseFloatProperty(property, "Inc", "pInc", m_inc) ||
           CFloatBase::ParseProperty(property);
}

void CFloatNode::Link() {
    CFloatBase::Link();
    m_source.Link(*this);
    const std::pair<CFloatProperty*, EFacet> facets[] = {
        {&m_min, EFacet::Min}, {&m_max, EFacet::Max}, {&m_inc, EFacet::Inc}};
    for (const auto& [property, facet] : facets) {
        Resolve(property->ref, ENeed::Number);
        // Min and Max fall back to the pValue node's; a float has no increment by default.
        CNode* fallback = facet == EFacet::Inc ? nullptr : m_source.pValue.node;
        AddEdge(facet, property->given ? property->ref.node : fallback,
                property->given ? EFacet::Value : facet);
    }
}

double CFloatNode::GetInc() {
    auto lock = Guard();
    if (!m_inc.given) {
        return CFloatBase::GetInc();
    }
    CEvaluationGuard guard(m_depth);
    return Evaluate(m_inc);
}

double CFloatNode::ReadFloatMin() {
    if (m_min.given) {
        return Evaluate(m_min);
    }
    return m_source.pValue ? m_source.pValue->FloatMin() : CFloatBase::ReadFloatMin();
}

double CFloatNode::ReadFloatMax() {
    if (m_max.given) {
        return Evaluate(m_max);
    }
    return m_source.pValue ? m_source.pValue->FloatMax() : CFloatBase::ReadFloatMax();
}

}  // namespace GenApi
