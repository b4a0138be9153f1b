// The public value interfaces implemented once for each value family, on top of the
// internal evaluation calls of CNode: access checks, verification of range and increment,
// text conversion. Concrete node kinds derive from these and supply the Read*/Write*
// calls. Owned by the map; public calls take the map's lock.
#pragma once

#include <string>

#include "genicam/core/Node.h"

namespace GenApi {

// A node that offers IValue.
class CValueNode : public CNode, public virtual IValue {
public:
    using CNode::CNode;
    INode* GetNode() override { return this; }
};

class CIntegerBase : public CValueNode, public virtual IInteger {
public:
    using CValueNode::CValueNode;

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }
    bool ParseProperty(const pugi::xml_node& property) override;

    void SetValue(int64_t Value, bool Verify = true) override;
    int64_t GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMin() override;
    int64_t GetMax() override;
    int64_t GetInc() override;
    ERepresentation GetRepresentation() override { return m_representation; }
    gcstring GetUnit() const override { return m_unit; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;

protected:
    double ReadFloat(bool ignoreCache) override;
    double ReadFloatMin() override { return static_cast<double>(ReadIntMin()); }
    double ReadFloatMax() override { return static_cast<double>(ReadIntMax()); }
    // Raises OutOfRangeException when the value is outside [min, max] or off the increment.
    void CheckRange(int64_t value);

    ERepresentation m_representation = PureNumber;
    std::string m_unit;
};

class CFloatBase : public CValueNode, public virtual IFloat {
public:
    using CValueNode::CValueNode;

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }
    bool ParseProperty(const pugi::xml_node& property) override;

    void SetValue(double Value, bool Verify = true) override;
    double GetValue(bool Verify = false, bool IgnoreCache = false) override;
    double GetMin() override;
    double GetMax() override;
    bool HasInc() override { return false; }
    double GetInc() override;
    ERepresentation GetRepresentation() override { return m_representation; }
    gcstring GetUnit() const override { return m_unit; }
    EDisplayNotation GetDisplayNotation() const override { return m_displayNotation; }
    int64_t GetDisplayPrecision() const override { return m_displayPrecision; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;

protected:
    // Integer readers truncate toward zero; limits saturate at the 64-bit range.
    int64_t ReadInt(bool ignoreCache) override;
    int64_t ReadIntMin() override;
    int64_t ReadIntMax() override;
    void CheckRange(double value);

    ERepresentation m_representation = PureNumber;
    std::string m_unit;
    EDisplayNotation m_displayNotation = fnAutomatic;
    int64_t m_displayPrecision = 6;
};

class CStringBase : public CValueNode, public virtual IString {
public:
    using CValueNode::CValueNode;

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIString; }

    void SetValue(const gcstring& Value, bool Verify = true) override;
    gcstring GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMaxLength() override;
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;

    // Internal (lock held).
    virtual std::string ReadString(bool ignoreCache) = 0;
    virtual void WriteString(const std::string& value) = 0;
    virtual int64_t MaxLength() = 0;
};

// Parses the representation names of the schema ("PureNumber", "HexNumber"...).
ERepresentation ParseRepresentation(const CNode& node, const pugi::xml_node& property);

}  // namespace GenApi
