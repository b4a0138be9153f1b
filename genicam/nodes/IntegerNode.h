// Integer: a value kept in the map (<Value>) or taken from another integer node
// (<pValue>), with a range and increment that are constants, other nodes, or by default
// those of the pValue node. Owned by the map; lock as for every node.
#pragma once

#include "genicam/nodes/ValueBases.h"
#include "genicam/nodes/ValueSource.h"

namespace GenApi {

class CIntegerNode final : public CIntegerBase {
public:
    using CIntegerBase::CIntegerBase;

    bool ParseProperty(const pugi::xml_node& property) override;
    void Link() override;
    void Validate() override;

protected:
    EAccessMode OwnAccess() override { return m_source.Access(); }
    int64_t ReadInt(bool ignoreCache) override { return m_source.Read(ignoreCache); }
    void WriteInt(int64_t value) override { m_source.Write(*this, value); }
    int64_t ReadIntMin() override;
    int64_t ReadIntMax() override;
    int64_t ReadIntInc() override;

private:
    TValueSource<int64_t> m_source;
    CIntProperty m_min;
    CIntProperty m_max;
    CIntProperty m_inc;
};

}  // namespace GenApi
