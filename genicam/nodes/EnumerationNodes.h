// Enumeration and its entries. Each <EnumEntry> becomes a node of its own, named
// "EnumEntry_<Enumeration>_<Entry>", placed right after its enumeration in document
// order; its symbolic name is the entry's Name (or its <Symbolic>). Owned by the map;
// lock as for every node.
#pragma once

#include <vector>

#include "genicam/nodes/ValueBases.h"
#include "genicam/nodes/ValueSource.h"

namespace GenApi {

class CEnumEntryNode final : public CValueNode, public virtual IEnumEntry {
public:
    CEnumEntryNode(CNodeMap& map, std::string name, std::string symbolic);

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumEntry; }
    bool ParseProperty(const pugi::xml_node& property) override;
    void Validate() override;

    int64_t GetValue() override { return m_value; }
    gcstring GetSymbolic() const override { return m_symbolic; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;

    int64_t Value() const { return m_value; }
    const std::string& Symbolic() const { return m_symbolic; }

protected:
    int64_t ReadInt(bool) override { return m_value; }

private:
    bool m_hasValue = false;
    int64_t m_value = 0;
    std::string m_symbolic;
};

class CEnumerationNode final : public CValueNode, public virtual IEnumeration {
public:
    using CValueNode::CValueNode;

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumeration; }
    // Creates an entry node for each <EnumEntry>.
    bool ParseProperty(const pugi::xml_node& property) override;
    void Link() override;
    void Validate() override;

    void GetSymbolics(StringList_t& Symbolics) override;
    void GetEntries(node_vector& Entries) override;
    void SetIntValue(int64_t Value, bool Verify = true) override;
    int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) override;
    IEnumEntry* GetEntryByName(const gcstring& Symbolic) override;
    IEnumEntry* GetEntry(int64_t IntValue) override;
    IEnumEntry* GetCurrentEntry(bool Verify = false, bool IgnoreCache = false) override;
    // The current entry's symbolic name; setting takes a symbolic name.
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;

    const std::vector<CEnumEntryNode*>& Entries() const { return m_entries; }
    CEnumEntryNode* FindBySymbolic(std::string_view symbolic) const;

protected:
    EAccessMode OwnAccess() override { return m_source.Access(); }
    int64_t ReadInt(bool ignoreCache) override { return m_source.Read(ignoreCache); }
    void WriteInt(int64_t value) override { m_source.Write(*this, value); }

private:
    CEnumEntryNode* FindByValue(int64_t value) const;
    // Raises when the value matches no entry, or an entry that is not available now.
    void CheckEntry(int64_t value);

    TValueSource<int64_t> m_source;
    std::vector<CEnumEntryNode*> m_entries;
};

}  // namespace GenApi
