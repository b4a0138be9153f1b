#include "genicam/nodes/StringNode.h"

#include <pugixml.hpp>

#include <cstring>

#include "genicam/core/Limits.h"

namespace GenApi {

bool CStringNode::ParseProperty(const pugi::xml_node& property) {
    if (std::strcmp(property.name(), "Value") == 0) {
        m_hasValue = true;
        m_value = property.child_value();  // kept as written, blanks included
        return true;
    }
    if (std::strcmp(property.name(), "pValue") == 0) {
        ParseRef(property, m_pValue);
        return true;
    }
    return CStringBase::ParseProperty(property);
}

void CStringNode::Link() {
    CStringBase::Link();
    Resolve(m_pValue, ENeed::String);
    m_target = dynamic_cast<CStringBase*>(m_pValue.node);
    AddEdge(EFacet::Value, m_pValue, EFacet::Value);
    AddEdge(EFacet::Access, m_pValue, EFacet::Access);
}

void CStringNode::Validate() {
    if (!m_hasValue && !m_pValue) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_name,
                      "' has neither <Value> nor <pValue>");
    }
}

std::string CStringNode::ReadString(bool ignoreCache) {
    if (m_target != nullptr) {
        CEvaluationGuard guard(m_depth);
        return m_target->ReadString(ignoreCache);
    }
    return m_value;
}

void CStringNode::WriteString(const std::string& value) {
    if (m_target != nullptr) {
        CEvaluationGuard guard(m_depth);
        if (static_cast<int64_t>(value.size()) > m_target->MaxLength()) {
            GENICAM_THROW(OutOfRangeException, "Node '", m_name, "': a text of ", value.size(),
                          " characters does not fit '", m_target->Name(), "'");
        }
        m_target->WriteString(value);
        return;
    }
    m_value = value;
    Changed();
}

int64_t CStringNode::MaxLength() {
    if (m_target != nullptr) {
        CEvaluationGuard guard(m_depth);
        return m_target->MaxLength();
    }
    return limits::kMaxRegisterLength;
}

EAccessMode CStringNode::OwnAccess() {
    return m_pValue ? m_pValue->Access() : RW;
}

}  // namespace GenApi
