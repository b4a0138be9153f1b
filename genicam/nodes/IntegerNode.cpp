#include "genicam/nodes/IntegerNode.h"

namespace GenApi {

bool CIntegerNode::ParseProperty(const pugi::xml_node& property) {
    return m_source.ParseProperty(*this, property) ||
           ParseIntProperty(property, "Min", "pMin", m_min) ||
           ParseIntProperty(property, "Max", "pMax", m_max) ||
           ParseIntProperty(property, "Inc", "pInc", m_inc) ||
           CIntegerBase::ParseProperty(property);
}

void CIntegerNode::Link() {
    CIntegerBase::Link();
    m_source.Link(*this);
    // A facet without its own element falls back to the pValue node's.
    const std::pair<CIntProperty*, EFacet> facets[] = {
        {&m_min, EFacet::Min}, {&m_max, EFacet::Max}, {&m_inc, EFacet::Inc}};
    for (const auto& [property, facet] : facets) {
        Resolve(property->ref, ENeed::Number);
        AddEdge(facet, property->given ? property->ref.node : m_source.pValue.node,
                property->given ? EFacet::Value : facet);
    }
}

void CIntegerNode::Validate() {
    m_source.Validate(*this);
    if (m_inc.given && !m_inc.ref.IsGiven() && m_inc.constant <= 0) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_name, "': <Inc> ", m_inc.constant,
                      " is not positive");
    }
}

int64_t CIntegerNode::ReadIntMin() {
    if (m_min.given) {
        return Evaluate(m_min);
    }
    return m_source.pValue ? m_source.pValue->IntMin() : CIntegerBase::ReadIntMin();
}

int64_t CIntegerNode::ReadIntMax() {
    if (m_max.given) {
        return Evaluate(m_max);
    }
    return m_source.pValue ? m_source.pValue->IntMax() : CIntegerBase::ReadIntMax();
}

int64_t CIntegerNode::ReadIntInc() {
    if (m_inc.given) {
        return Evaluate(m_inc);
    }
    return m_source.pValue ? m_source.pValue->IntInc() : 1;
}

}  // namespace GenApi
