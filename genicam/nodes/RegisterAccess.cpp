#include "genicam/nodes/RegisterAccess.h"

#include <pugixml.hpp>

#include <cstring>

#include "genicam/core/TextParse.h"
#include "genicam/nodes/PortNode.h"

namespace GenApi {

uint64_t DecodeUnsigned(const uint8_t* bytes, int64_t length, EEndianess endianess) {
    uint64_t value = 0;
    for (int64_t i = 0; i < length; ++i) {
        int64_t index = endianess == BigEndian ? i : length - 1 - i;
        value = (value << 8) | bytes[index];
    }
    return value;
}

void EncodeUnsigned(uint64_t value, uint8_t* bytes, int64_t length, EEndianess endianess) {
    for (int64_t i = 0; i < length; ++i) {
        int64_t index = endianess == BigEndian ? length - 1 - i : i;
        bytes[index] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

CRegisterAccess::CRegisterAccess(CNode& owner, int64_t minLength, int64_t maxLength)
    : m_owner(owner), m_minLength(minLength), m_maxLength(maxLength) {}

bool CRegisterAccess::ParseProperty(const pugi::xml_node& property) {
    const char* name = property.name();
    if (std::strcmp(name, "Address") == 0) {
        TERM& term = m_terms.emplace_back();
        term.kind = TERM::Constant;
        term.value = m_owner.ParseInt(property);
    } else if (std::strcmp(name, "pAddress") == 0) {
        TERM& term = m_terms.emplace_back();
        term.kind = TERM::Node;
        m_owner.ParseRef(property, term.ref);
        m_constantAddress = false;
    } else if (std::strcmp(name, "pIndex") == 0) {
        TERM& term = m_terms.emplace_back();
        term.kind = TERM::Index;
        m_owner.ParseRef(property, term.ref);
        if (pugi::xml_attribute offset = property.attribute("Offset")) {
            auto parsed = text::ParseInt(offset.value());
            if (!parsed) {
                GENICAM_THROW(LogicalErrorException, "Node '", m_owner.Name(),
                              "': <pIndex Offset> '", offset.value(), "' is not an integer");
            }
            term.offset.given = true;
            term.offset.constant = *parsed;
        } else if (pugi::xml_attribute pOffset = property.attribute("pOffset")) {
            term.offset.given = true;
            term.offset.ref.name = pOffset.value();
            term.offset.ref.element = "pIndex pOffset";
        }
        m_constantAddress = false;
    } else if (std::strcmp(name, "Length") == 0) {
        m_hasLength = true;
        m_length = m_owner.ParseInt(property);
    } else if (std::strcmp(name, "pLength") == 0) {
        m_owner.ParseRef(property, m_pLength);
    } else if (std::strcmp(name, "pPort") == 0) {
        m_owner.ParseRef(property, m_pPort);
    } else if (std::strcmp(name, "AccessMode") == 0) {
        m_accessMode = m_owner.ParseAccessMode(property);
    } else if (std::strcmp(name, "Cachable") == 0) {
        m_caching = static_cast<ECachingMode>(
            m_owner.ParseKeyword(property, {"NoCache", "WriteThrough", "WriteAround"}));
    } else if (std::strcmp(name, "Endianess") == 0) {
        m_endianess =
            static_cast<EEndianess>(m_owner.ParseKeyword(property, {"BigEndian", "LittleEndian"}));
    } else if (std::strcmp(name, "PollingTime") == 0) {
        // Polling is the program's business; nothing to keep.
    } else {
        return false;
    }
    return true;
}

void CRegisterAccess::Link() {
    for (TERM& term : m_terms) {
        m_owner.Resolve(term.ref, ENeed::Integer);
        m_owner.Resolve(term.offset.ref, ENeed::Integer);
        m_owner.AddEdge(EFacet::Value, term.ref, EFacet::Value);
        m_owner.AddEdge(EFacet::Value, term.offset.ref, EFacet::Value);
    }
    m_owner.Resolve(m_pLength, ENeed::Integer);
    m_owner.AddEdge(EFacet::Value, m_pLength, EFacet::Value);
    if (!m_pPort.IsGiven()) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_owner.Name(), "' has no <pPort>");
    }
    m_owner.Resolve(m_pPort, ENeed::Port);
    m_owner.AddEdge(EFacet::Access, m_pPort, EFacet::Access);
    m_port = static_cast<CPortNode*>(m_pPort.node);
    m_port->AddRegister(*this);
}

void CRegisterAccess::Validate() {
    if (m_terms.empty()) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_owner.Name(),
                      "' has no <Address>, <pAddress> or <pIndex>");
    }
    if (!m_hasLength && !m_pLength.IsGiven()) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_owner.Name(), "' has no <Length>");
    }
    if (m_hasLength) {
        CheckedLength(m_length);
    }
    if (m_constantAddress) {
        m_address = SumAddress();  // refuses an overflowing sum at loading
    }
}

int64_t CRegisterAccess::CheckedLength(int64_t length) const {
    if (length < m_minLength || length > m_maxLength) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_owner.Name(), "': <Length> ", length,
                      " is outside ", m_minLength, "..", m_maxLength);
    }
    return length;
}

int64_t CRegisterAccess::Length() {
    if (!m_pLength) {
        return m_length;
    }
    return CheckedLength(m_pLength->IntValue());
}

int64_t CRegisterAccess::Address() {
    return m_constantAddress ? m_address : SumAddress();
}

int64_t CRegisterAccess::SumAddress() {
    int64_t address = 0;
    for (TERM& term : m_terms) {
        int64_t part = term.value;
        if (term.kind == TERM::Node) {
            part = term.ref->IntValue();
        } else if (term.kind == TERM::Index) {
            int64_t stride = term.offset.given ? m_owner.Evaluate(term.offset) : Length();
            if (__builtin_mul_overflow(term.ref->IntValue(), stride, &part)) {
                GENICAM_THROW(OutOfRangeException, "Node '", m_owner.Name(),
                              "': the indexed address overflows");
            }
        }
        if (__builtin_add_overflow(address, part, &address)) {
            GENICAM_THROW(OutOfRangeException, "Node '", m_owner.Name(),
                          "': the address overflows");
        }
    }
    return address;
}

EAccessMode CRegisterAccess::Access() {
    return CombineAccess(m_accessMode, m_port->Access());
}

void CRegisterAccess::Read(uint8_t* buffer, int64_t length, bool ignoreCache) {
    int64_t address = Address();
    if (!ignoreCache && m_cacheValid && m_cacheAddress == address &&
        static_cast<int64_t>(m_cache.size()) == length) {
        std::memcpy(buffer, m_cache.data(), static_cast<size_t>(length));
        return;
    }
    m_port->ReadPort(buffer, address, length);
    if (m_caching != NoCache) {
        m_cache.assign(buffer, buffer + length);
        m_cacheAddress = address;
        m_cacheValid = true;
    }
}

void CRegisterAccess::Write(const uint8_t* buffer, int64_t length) {
    int64_t address = Address();
    m_port->WritePort(buffer, address, length);
    if (m_caching == WriteThrough) {
        m_cache.assign(buffer, buffer + length);
        m_cacheAddress = address;
        m_cacheValid = true;
    }
    m_owner.Changed();
}

void CRegisterAccess::InvalidateIfOverlaps(int64_t address, int64_t length) {
    if (!m_cacheValid) {
        return;
    }
    __int128 begin = address;
    __int128 end = begin + length;
    __int128 cachedBegin = m_cacheAddress;
    __int128 cachedEnd = cachedBegin + static_cast<__int128>(m_cache.size());
    if (begin < cachedEnd && cachedBegin < end) {
        m_cacheValid = false;
    }
}

}  // namespace GenApi
