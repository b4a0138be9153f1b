// CRegisterAccess: the register side of IntReg, MaskedIntReg, FloatReg, StringReg and
// Register nodes (and struct entries): address terms (<Address>, <pAddress>, <pIndex>),
// length, port, access mode, endianness and the cached bytes. Owned by its node, which
// forwards parsing, linking and access to it. TRegisterNode adds IRegister on top of a
// value base. Map lock held for every call.
#pragma once

#include <cstdint>
#include <vector>

#include "genicam/core/Node.h"

namespace GenApi {

class CPortNode;

class CRegisterAccess {
public:
    // Lengths outside [minLength, maxLength] are refused, with the node's name.
    CRegisterAccess(CNode& owner, int64_t minLength, int64_t maxLength);

    bool ParseProperty(const pugi::xml_node& property);
    void Link();
    void Validate();

    int64_t Address();
    int64_t Length();
    EEndianess Endianess() const { return m_endianess; }
    ECachingMode Caching() const { return m_caching; }
    bool HasConstantLength() const { return !m_pLength.IsGiven(); }
    int64_t ConstantLength() const { return m_length; }
    EAccessMode Access();

    // Reads from the cache when it holds these bytes, else from the port.
    void Read(uint8_t* buffer, int64_t length, bool ignoreCache);
    // Writes through the port and updates or drops the cache by the caching mode.
    void Write(const uint8_t* buffer, int64_t length);
    void Invalidate() { m_cacheValid = false; }
    void InvalidateIfOverlaps(int64_t address, int64_t length);

private:
    struct TERM {
        enum EKind : uint8_t { Constant, Node, Index } kind;
        int64_t value = 0;
        CRef ref;
        CIntProperty offset;  // Index terms: the stride
    };

    int64_t CheckedLength(int64_t length) const;
    int64_t SumAddress();

    CNode& m_owner;
    const int64_t m_minLength;
    const int64_t m_maxLength;
    std::vector<TERM> m_terms;
    bool m_constantAddress = true;
    int64_t m_address = 0;  // the sum, when every term is a constant
    int64_t m_length = 0;
    bool m_hasLength = false;
    CRef m_pLength;
    CRef m_pPort;
    CPortNode* m_port = nullptr;
    EAccessMode m_accessMode = RO;
    ECachingMode m_caching = WriteThrough;
    EEndianess m_endianess = LittleEndian;

    bool m_cacheValid = false;
    int64_t m_cacheAddress = 0;
    std::vector<uint8_t> m_cache;
};

// Register byte order helpers for up to 8 bytes.
uint64_t DecodeUnsigned(const uint8_t* bytes, int64_t length, EEndianess endianess);
void EncodeUnsigned(uint64_t value, uint8_t* bytes, int64_t length, EEndianess endianess);

// Adds IRegister and the register part to a value base (CIntegerBase, CFloatBase...).
template <class TBase>
class TRegisterNode : public TBase, public virtual IRegister {
public:
    TRegisterNode(CNodeMap& map, std::string name, int64_t minLength, int64_t maxLength)
        : TBase(map, std::move(name)), m_reg(*this, minLength, maxLength) {}

    bool ParseProperty(const pugi::xml_node& property) override {
        return m_reg.ParseProperty(property) || TBase::ParseProperty(property);
    }
    void Link() override {
        TBase::Link();
        m_reg.Link();
    }
    void Validate() override {
        TBase::Validate();
        m_reg.Validate();
    }
    void InvalidateCache() override { m_reg.Invalidate(); }
    bool HasCache() const override { return m_reg.Caching() != NoCache; }
    ECachingMode GetCachingMode() const override { return m_reg.Caching(); }

    void Set(const uint8_t* pBuffer, int64_t Length, bool Verify = true) override {
        auto lock = this->Guard();
        this->CheckWritable();
        CheckBufferLength(Length);
        m_reg.Write(pBuffer, Length);
    }
    void Get(uint8_t* pBuffer, int64_t Length, bool Verify = false,
             bool IgnoreCache = false) override {
        auto lock = this->Guard();
        this->CheckReadable();
        CheckBufferLength(Length);
        m_reg.Read(pBuffer, Length, IgnoreCache);
    }
    int64_t GetLength() override {
        auto lock = this->Guard();
        return m_reg.Length();
    }
    int64_t GetAddress() override {
        auto lock = this->Guard();
        return m_reg.Address();
    }

protected:
    EAccessMode OwnAccess() override { return m_reg.Access(); }

    void CheckBufferLength(int64_t length) {
        int64_t expected = m_reg.Length();
        if (length != expected) {
            GENICAM_THROW(InvalidArgumentException, "Node '", this->Name(), "': a buffer of ",
                          length, " bytes was given for a register of ", expected);
        }
    }

    CRegisterAccess m_reg;
};

}  // namespace GenApi
