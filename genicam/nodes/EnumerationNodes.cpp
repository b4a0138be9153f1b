#include "genicam/nodes/EnumerationNodes.h"

#include <pugixml.hpp>

#include <cstring>

#include "genicam/core/Limits.h"
#include "genicam/core/NodeMap.h"

namespace GenApi {

// ---- Entry ------------------------------------------------------------------------------------

CEnumEntryNode::CEnumEntryNode(CNodeMap& map, std::string name, std::string symbolic)
    : CValueNode(map, std::move(name)), m_symbolic(std::move(symbolic)) {}

bool CEnumEntryNode::ParseProperty(const pugi::xml_node& property) {
    if (std::strcmp(property.name(), "Value") == 0) {
        m_hasValue = true;
        m_value = ParseInt(property);
        return true;
    }
    if (std::strcmp(property.name(), "Symbolic") == 0) {
        m_symbolic = ParseText(property);
        return true;
    }
    return CValueNode::ParseProperty(property);
}

void CEnumEntryNode::Validate() {
    if (!m_hasValue) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_name, "' has no <Value>");
    }
}

gcstring CEnumEntryNode::ToString(bool, bool) {
    return m_symbolic;
}

void CEnumEntryNode::FromString(const gcstring&, bool) {
    GENICAM_THROW(AccessException, "Node '", m_name, "' is an enumeration entry; it is read-only");
}

// ---- Enumeration ------------------------------------------------------------------------------

bool CEnumerationNode::ParseProperty(const pugi::xml_node& property) {
    const char* name = property.name();
    if (std::strcmp(name, "EnumEntry") == 0) {
        if (m_entries.size() >= limits::kMaxEnumEntries) {
            GENICAM_THROW(LogicalErrorException, "Node '", m_name, "' has more than ",
                          limits::kMaxEnumEntries, " entries");
        }
        std::string symbolic = property.attribute("Name").value();
        if (symbolic.empty()) {
            GENICAM_THROW(LogicalErrorException, "Node '", m_name, "': an <EnumEntry> has no Name");
        }
        auto entry = std::make_unique<CEnumEntryNode>(m_map, "EnumEntry_" + m_name + "_" + symbolic,
                                                      symbolic);
        if (std::strcmp(property.attribute("NameSpace").value(), "Standard") == 0) {
            entry->SetNameSpace(Standard);
        }
        auto& added = static_cast<CEnumEntryNode&>(m_map.Add(std::move(entry)));
        added.ParseElement(property);
        m_entries.push_back(&added);
    } else if (!m_source.ParseProperty(*this, property)) {
        return CValueNode::ParseProperty(property);
    }
    return true;
}

void CEnumerationNode::Link() {
    CValueNode::Link();
    m_source.Link(*this);
    for (CEnumEntryNode* entry : m_entries) {
        AddEdge(EFacet::Value, entry, EFacet::Access);
    }
}

void CEnumerationNode::Validate() {
    m_source.Validate(*this);
}

CEnumEntryNode* CEnumerationNode::FindByValue(int64_t value) const {
    for (CEnumEntryNode* entry : m_entries) {
        if (entry->Value() == value) {
            return entry;
        }
    }
    return nullptr;
}

CEnumEntryNode* CEnumerationNode::FindBySymbolic(std::string_view symbolic) const {
    for (CEnumEntryNode* entry : m_entries) {
        if (entry->Symbolic() == symbolic) {
            return entry;
        }
    }
    return nullptr;
}

void CEnumerationNode::CheckEntry(int64_t value) {
    CEnumEntryNode* entry = FindByValue(value);
    if (entry == nullptr) {
        GENICAM_THROW(OutOfRangeException, "Node '", m_name, "': value ", value,
                      " belongs to no entry");
    }
    EAccessMode mode = entry->Access();
    if (!IsAvailable(mode)) {
        GENICAM_THROW(AccessException, "Node '", m_name, "': entry '", entry->Symbolic(),
                      "' is not available (access mode ", AccessModeName(mode), ")");
    }
}

void CEnumerationNode::GetSymbolics(StringList_t& Symbolics) {
    auto lock = Guard();
    Symbolics.clear();
    for (CEnumEntryNode* entry : m_entries) {
        if (IsAvailable(entry->Access())) {
            Symbolics.push_back(entry->Symbolic());
        }
    }
}

void CEnumerationNode::GetEntries(node_vector& Entries) {
    auto lock = Guard();
    Entries.assign(m_entries.begin(), m_entries.end());
}

void CEnumerationNode::SetIntValue(int64_t Value, bool Verify) {
    auto lock = Guard();
    CheckWritable();
    if (Verify) {
        CheckEntry(Value);
    }
    CNode::SetIntValue(Value);
}

int64_t CEnumerationNode::GetIntValue(bool Verify, bool IgnoreCache) {
    auto lock = Guard();
    CheckReadable();
    int64_t value = IntValue(IgnoreCache);
    if (Verify) {
        CheckEntry(value);
    }
    return value;
}

IEnumEntry* CEnumerationNode::GetEntryByName(const gcstring& Symbolic) {
    auto lock = Guard();
    return FindBySymbolic(Symbolic);
}

IEnumEntry* CEnumerationNode::GetEntry(int64_t IntValue) {
    auto lock = Guard();
    return FindByValue(IntValue);
}

IEnumEntry* CEnumerationNode::GetCurrentEntry(bool Verify, bool IgnoreCache) {
    auto lock = Guard();
    return FindByValue(GetIntValue(Verify, IgnoreCache));
}

gcstring CEnumerationNode::ToString(bool Verify, bool IgnoreCache) {
    auto lock = Guard();
    int64_t value = GetIntValue(Verify, IgnoreCache);
    CEnumEntryNode* entry = FindByValue(value);
    if (entry == nullptr) {
        GENICAM_THROW(OutOfRangeException, "Node '", m_name, "': value ", value,
                      " belongs to no entry");
    }
    return entry->Symbolic();
}

void CEnumerationNode::FromString(const gcstring& ValueStr, bool Verify) {
    auto lock = Guard();
    CEnumEntryNode* entry = FindBySymbolic(ValueStr);
    if (entry == nullptr) {
        GENICAM_THROW(InvalidArgumentException, "Node '", m_name, "': '", ValueStr,
                      "' is not one of its entries");
    }
    SetIntValue(entry->Value(), Verify);
}

}  // namespace GenApi
