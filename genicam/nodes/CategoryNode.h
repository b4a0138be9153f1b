// Category: a named group of features (<pFeature>), the tree that feature browsers show.
// Owned by the map; lock as for every node.
#pragma once

#include <vector>

#include "genicam/nodes/ValueBases.h"

namespace GenApi {

class CCategoryNode final : public CValueNode, public virtual ICategory {
public:
    using CValueNode::CValueNode;

    EInterfaceType GetPrincipalInterfaceType() const override { return intfICategory; }
    bool ParseProperty(const pugi::xml_node& property) override;
    void Link() override;

    // The features in document order; nodes that offer no value (ports) are left out.
    void GetFeatures(value_vector& Features) const override;
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;

private:
    std::vector<CRef> m_features;
};

}  // namespace GenApi
