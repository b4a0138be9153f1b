// Boolean: true when its value (kept, or read through <pValue>) equals <OnValue> (1 by
// default), false when it equals <OffValue> (0). Owned by the map; lock as for every node.
#pragma once

#include "genicam/nodes/ValueBases.h"
#include "genicam/nodes/ValueSource.h"

namespace GenApi {

class CBooleanNode final : public CValueNode, public virtual IBoolean {
public:
    using CValueNode::CValueNode;

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBoolean; }
    bool ParseProperty(const pugi::xml_node& property) override;
    void Link() override;
    void Validate() override;

    void SetValue(bool Value, bool Verify = true) override;
    bool GetValue(bool Verify = false, bool IgnoreCache = false) override;
    // "1" or "0"; reading back also takes "true" and "false" in any case.
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;

protected:
    EAccessMode OwnAccess() override { return m_source.Access(); }
    // As a number the node is 1 or 0.
    int64_t ReadInt(bool ignoreCache) override;
    void WriteInt(int64_t value) override;
    int64_t ReadIntMin() override { return 0; }
    int64_t ReadIntMax() override { return 1; }

private:
    bool ReadBool(bool ignoreCache);

    TValueSource<int64_t> m_source;
    int64_t m_onValue = 1;
    int64_t m_offValue = 0;
};

}  // namespace GenApi
