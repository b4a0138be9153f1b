// The register node kinds: IntReg (a whole 1..8-byte register as an integer),
// MaskedIntReg (a bit field of one, also made for each StructEntry of a StructReg),
// FloatReg (4 or 8 bytes IEEE), StringReg (text in a register block) and Register (raw
// bytes). Owned by the map; lock as for every node.
#pragma once

#include "genicam/nodes/RegisterAccess.h"
#include "genicam/nodes/ValueBases.h"

namespace GenApi {

class CIntRegNode final : public TRegisterNode<CIntegerBase> {
public:
    CIntRegNode(CNodeMap& map, std::string name);
    bool ParseProperty(const pugi::xml_node& property) override;

protected:
    int64_t ReadInt(bool ignoreCache) override;
    void WriteInt(int64_t value) override;
    int64_t ReadIntMin() override;
    int64_t ReadIntMax() override;

private:
    ESign m_sign = Unsigned;
};

class CMaskedIntRegNode final : public TRegisterNode<CIntegerBase> {
public:
    CMaskedIntRegNode(CNodeMap& map, std::string name);
    bool ParseProperty(const pugi::xml_node& property) override;
    void Validate() override;

protected:
    int64_t ReadInt(bool ignoreCache) override;
    void WriteInt(int64_t value) override;
    int64_t ReadIntMin() override;
    int64_t ReadIntMax() override;

private:
    struct FIELD {
        int shift;  // of the field's least significant bit within the register value
        int width;
    };
    // Bit numbers count from the least significant bit for little-endian registers and
    // from the most significant bit for big-endian ones.
    FIELD Field(int64_t length) const;

    ESign m_sign = Unsigned;
    bool m_hasLsb = false;
    bool m_hasMsb = false;
    int64_t m_lsb = 0;
    int64_t m_msb = 0;
};

class CFloatRegNode final : public TRegisterNode<CFloatBase> {
public:
    CFloatRegNode(CNodeMap& map, std::string name);
    void Validate() override;

protected:
    double ReadFloat(bool ignoreCache) override;
    void WriteFloat(double value) override;
    double ReadFloatMin() override;
    double ReadFloatMax() override;
};

class CStringRegNode final : public TRegisterNode<CStringBase> {
public:
    CStringRegNode(CNodeMap& map, std::string name);

    std::string ReadString(bool ignoreCache) override;
    void WriteString(const std::string& value) override;
    int64_t MaxLength() override { return m_reg.Length(); }
};

class CRegisterNode final : public TRegisterNode<CValueNode> {
public:
    CRegisterNode(CNodeMap& map, std::string name);

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIRegister; }
    // The bytes as "0x" and two hexadecimal digits per byte, in address order.
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
};

}  // namespace GenApi
