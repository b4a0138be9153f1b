#include "genicam/nodes/BooleanNode.h"

#include <pugixml.hpp>

#include <strings.h>

#include <cstring>

#include "genicam/core/TextParse.h"

namespace GenApi {

bool CBooleanNode::ParseProperty(const pugi::xml_node& property) {
    const char* name = property.name();
    if (m_source.ParseProperty(*this, property)) {
        return true;
    }
    if (std::strcmp(name, "OnValue") == 0) {
        m_onValue = ParseInt(property);
    } else if (std::strcmp(name, "OffValue") == 0) {
        m_offValue = ParseInt(property);
    } else {
        return CValueNode::ParseProperty(property);
    }
    return true;
}

void CBooleanNode::Link() {
    CValueNode::Link();
    m_source.Link(*this);
}

void CBooleanNode::Validate() {
    m_source.Validate(*this);
    if (m_onValue == m_offValue) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_name,
                      "': <OnValue> and <OffValue> are both ", m_onValue);
    }
}

void CBooleanNode::SetValue(bool Value, bool Verify) {
    auto lock = Guard();
    CheckWritable();
    SetIntValue(Value ? 1 : 0);
}

bool CBooleanNode::GetValue(bool Verify, bool IgnoreCache) {
    auto lock = Guard();
    CheckReadable();
    CEvaluationGuard guard(m_depth);
    return ReadBool(IgnoreCache);
}

gcstring CBooleanNode::ToString(bool Verify, bool IgnoreCache) {
    return GetValue(Verify, IgnoreCache) ? "1" : "0";
}

void CBooleanNode::FromString(const gcstring& ValueStr, bool Verify) {
    std::string_view text = text::Trim(ValueStr);
    bool value;
    if (text == "1" || (text.size() == 4 && strncasecmp(text.data(), "true", 4) == 0)) {
        value = true;
    } else if (text == "0" || (text.size() == 5 && strncasecmp(text.data(), "false", 5) == 0)) {
        value = false;
    } else {
        GENICAM_THROW(InvalidArgumentException, "Node '", m_name, "': '", ValueStr,
                      "' is neither 1, 0, true nor false");
    }
    SetValue(value, Verify);
}

bool CBooleanNode::ReadBool(bool ignoreCache) {
    int64_t value = m_source.Read(ignoreCache);
    if (value == m_onValue) {
        return true;
    }
    if (value == m_offValue) {
        return false;
    }
    GENICAM_THROW(OutOfRangeException, "Node '", m_name, "': value ", value,
                  " is neither the OnValue ", m_onValue, " nor the OffValue ", m_offValue);
}

int64_t CBooleanNode::ReadInt(bool ignoreCache) {
    return ReadBool(ignoreCache) ? 1 : 0;
}

void CBooleanNode::WriteInt(int64_t value) {
    m_source.Write(*this, value != 0 ? m_onValue : m_offValue);
}

}  // namespace GenApi
