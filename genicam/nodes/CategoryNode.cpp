#include "genicam/nodes/CategoryNode.h"

#include <pugixml.hpp>

#include <cstring>

namespace GenApi {

bool CCategoryNode::ParseProperty(const pugi::xml_node& property) {
    if (std::strcmp(property.name(), "pFeature") == 0) {
        ParseRef(property, m_features.emplace_back());
        return true;
    }
    return CValueNode::ParseProperty(property);
}

void CCategoryNode::Link() {
    CValueNode::Link();
    for (CRef& feature : m_features) {
        Resolve(feature, ENeed::Any);
        // Declared so that a category containing itself is caught as a cycle.
        AddEdge(EFacet::Value, feature, EFacet::Value);
    }
}

void CCategoryNode::GetFeatures(value_vector& Features) const {
    auto lock = Guard();
    Features.clear();
    for (const CRef& feature : m_features) {
        if (auto* value = dynamic_cast<IValue*>(feature.node)) {
            Features.push_back(value);
        }
    }
}

gcstring CCategoryNode::ToString(bool, bool) {
    return {};
}

void CCategoryNode::FromString(const gcstring&, bool) {
    GENICAM_THROW(AccessException, "Node '", m_name, "' is a category; it has no value to set");
}

}  // namespace GenApi
