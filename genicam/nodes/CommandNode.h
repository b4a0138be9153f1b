// Command: executing it writes <CommandValue> to its value (<pValue> or kept); it is done
// when the device's register no longer reads back that value. Owned by the map; lock as
// for every node.
#pragma once

#include "genicam/nodes/ValueBases.h"
#include "genicam/nodes/ValueSource.h"

namespace GenApi {

class CCommandNode final : public CValueNode, public virtual ICommand {
public:
    using CValueNode::CValueNode;

    EInterfaceType GetPrincipalInterfaceType() const override { return intfICommand; }
    bool ParseProperty(const pugi::xml_node& property) override;
    void Link() override;
    void Validate() override;

    void Execute(bool Verify = true) override;
    bool IsDone(bool Verify = true) override;
    // A command has no value to show or set as text.
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;

protected:
    EAccessMode OwnAccess() override { return m_source.Access(); }

private:
    TValueSource<int64_t> m_source;
    CIntProperty m_commandValue;
};

}  // namespace GenApi
