#include "genicam/nodes/CommandNode.h"

#include <pugixml.hpp>

#include <cstring>

#include "genicam/core/NodeMap.h"

namespace GenApi {

bool CCommandNode::ParseProperty(const pugi::xml_node& property) {
    return m_source.ParseProperty(*this, property) ||
           ParseIntProperty(property, "CommandValue", "pCommandValue", m_commandValue) ||
           CValueNode::ParseProperty(property);
}

void CCommandNode::Link() {
    CValueNode::Link();
    m_source.Link(*this);
    Resolve(m_commandValue.ref, ENeed::Integer);
    AddEdge(EFacet::Value, m_commandValue.ref, EFacet::Value);
}

void CCommandNode::Validate() {
    m_source.Validate(*this);
    if (!m_commandValue.given) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_name,
                      "' has neither <CommandValue> nor <pCommandValue>");
    }
}

void CCommandNode::Execute(bool Verify) {
    auto lock = Guard();
    CheckWritable();
    CEvaluationGuard guard(m_depth);
    m_source.Write(*this, Evaluate(m_commandValue));
}

bool CCommandNode::IsDone(bool Verify) {
    auto lock = Guard();
    CRef& pValue = m_source.pValue;
    if (!pValue || !IsReadable(pValue->Access())) {
        return true;  // nothing to ask: a kept value or a write-only register
    }
    CEvaluationGuard guard(m_depth);
    // Always ask the device: the cached value is the one just written.
    m_map.InvalidateFrom(*pValue.node);
    return pValue->IntValue(true) != Evaluate(m_commandValue);
}

gcstring CCommandNode::ToString(bool, bool) {
    GENICAM_THROW(LogicalErrorException, "Node '", m_name,
                  "' is a command; it has no value as text");
}

void CCommandNode::FromString(const gcstring&, bool) {
    GENICAM_THROW(LogicalErrorException, "Node '", m_name,
                  "' is a command; use Execute instead of setting a value");
}

}  // namespace GenApi
