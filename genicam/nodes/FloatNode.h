// Float: a value kept in the map (<Value>) or taken from another numeric node
// (<pValue>), with a range (constants, nodes, or the pValue node's) and an optional
// increment. Owned by the map; lock as for every node.
#pragma once

#include "genicam/nodes/ValueBases.h"
#include "genicam/nodes/ValueSource.h"

namespace GenApi {

class CFloatNode final : public CFloatBase {
public:
    using CFloatBase::CFloatBase;

    bool ParseProperty(const pugi::xml_node& property) override;
    void Link() override;
    void Validate() override { m_source.Validate(*this); }

    bool HasInc() override { return m_inc.given; }
    double GetInc() override;

protected:
    EAccessMode OwnAccess() override { return m_source.Access(); }
    double ReadFloat(bool ignoreCache) override { return m_source.Read(ignoreCache); }
    void WriteFloat(double value) override { m_source.Write(*this, value); }
    double ReadFloatMin() override;
    double ReadFloatMax() override;

private:
    TValueSource<double> m_source;
    CFloatProperty m_min;
    CFloatProperty m_max;
    CFloatProperty m_inc;
};

}  // namespace GenApi
