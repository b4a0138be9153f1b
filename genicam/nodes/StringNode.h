// String: a text kept in the map (<Value>) or read through another string node
// (<pValue>). Owned by the map; lock as for every node.
#pragma once

#include "genicam/nodes/ValueBases.h"

namespace GenApi {

class CStringNode final : public CStringBase {
public:
    using CStringBase::CStringBase;

    bool ParseProperty(const pugi::xml_node& property) override;
    void Link() override;
    void Validate() override;

    std::string ReadString(bool ignoreCache) override;
    void WriteString(const std::string& value) override;
    int64_t MaxLength() override;

protected:
    EAccessMode OwnAccess() override;

private:
    bool m_hasValue = false;
    std::string m_value;
    CRef m_pValue;
    CStringBase* m_target = nullptr;
};

}  // namespace GenApi
