#include "genicam/nodes/ValueBases.h"

#include <pugixml.hpp>

#include <cmath>
#include <cstring>

#include "genicam/core/TextParse.h"

namespace GenApi {

ERepresentation ParseRepresentation(const CNode& node, const pugi::xml_node& property) {
    return static_cast<ERepresentation>(
        node.ParseKeyword(property, {"Linear", "Logarithmic", "Boolean", "PureNumber", "HexNumber",
                                     "IPV4Address", "MACAddress"}));
}

// ---- Integer ----------------------------------------------------------------------------------

bool CIntegerBase::ParseProperty(const pugi::xml_node& property) {
    if (std::strcmp(property.name(), "Representation") == 0) {
        m_representation = ParseRepresentation(*this, property);
        return true;
    }
    if (std::strcmp(property.name(), "Unit") == 0) {
        m_unit = ParseText(property);
        return true;
    }
    return CValueNode::ParseProperty(property);
}

void CIntegerBase::SetValue(int64_t Value, bool Verify) {
    auto lock = Guard();
    CheckWritable();
    if (Verify) {
        CheckRange(Value);
    }
    SetIntValue(Value);
}

int64_t CIntegerBase::GetValue(bool Verify, bool IgnoreCache) {
    auto lock = Guard();
    CheckReadable();
    int64_t value = IntValue(IgnoreCache);
    if (Verify) {
        CheckRange(value);
    }
    return value;
}

int64_t CIntegerBase::GetMin() {
    auto lock = Guard();
    return IntMin();
}

int64_t CIntegerBase::GetMax() {
    auto lock = Guard();
    return IntMax();
}

int64_t CIntegerBase::GetInc() {
    auto lock = Guard();
    return IntInc();
}

gcstring CIntegerBase::ToString(bool Verify, bool IgnoreCache) {
    return std::to_string(GetValue(Verify, IgnoreCache));
}

void CIntegerBase::FromString(const gcstring& ValueStr, bool Verify) {
    auto value = text::ParseInt(ValueStr);
    if (!value) {
        GENICAM_THROW(InvalidArgumentException, "Node '", m_name, "': '", ValueStr,
                      "' is not an integer");
    }
    SetValue(*value, Verify);
}

double CIntegerBase::ReadFloat(bool ignoreCache) {
    return static_cast<double>(ReadInt(ignoreCache));
}

void CIntegerBase::CheckRange(int64_t value) {
    int64_t minimum = IntMin();
    int64_t maximum = IntMax();
    if (value < minimum || value > maximum) {
        GENICAM_THROW(OutOfRangeException, "Node '", m_name, "': value ", value,
                      " is outside the range [", minimum, ", ", maximum, "]");
    }
    int64_t increment = IntInc();
    if (increment > 1) {
        // value >= minimum, so the unsigned difference is exact.
        uint64_t offset = static_cast<uint64_t>(value) - static_cast<uint64_t>(minimum);
        if (offset % static_cast<uint64_t>(increment) != 0) {
            GENICAM_THROW(OutOfRangeException, "Node '", m_name, "': value ", value,
                          " is not the minimum ", minimum, " plus a multiple of the increment ",
                          increment);
        }
    }
}

// ---- Float ------------------------------------------------------------------------------------

bool CFloatBase::ParseProperty(const pugi::xml_node& property) {
    const char* name = property.name();
    if (std::strcmp(name, "Representation") == 0) {
        m_representation = ParseRepresentation(*this, property);
    } else if (std::strcmp(name, "Unit") == 0) {
        m_unit = ParseText(property);
    } else if (std::strcmp(name, "DisplayNotation") == 0) {
        m_displayNotation = static_cast<EDisplayNotation>(
            ParseKeyword(property, {"Automatic", "Fixed", "Scientific"}));
    } else if (std::strcmp(name, "DisplayPrecision") == 0) {
        m_displayPrecision = ParseInt(property);
    } else {
        return CValueNode::ParseProperty(property);
    }
    return true;
}

void CFloatBase::SetValue(double Value, bool Verify) {
    auto lock = Guard();
    CheckWritable();
    if (Verify) {
        CheckRange(Value);
    }
    SetFloatValue(Value);
}

double CFloatBase::GetValue(bool Verify, bool IgnoreCache) {
    auto lock = Guard();
    CheckReadable();
    double value = FloatValue(IgnoreCache);
    if (Verify) {
        CheckRange(value);
    }
    return value;
}

double CFloatBase::GetMin() {
    auto lock = Guard();
    return FloatMin();
}

double CFloatBase::GetMax() {
    auto lock = Guard();
    return FloatMax();
}

double CFloatBase::GetInc() {
    GENICAM_THROW(LogicalErrorException, "Node '", m_name, "' has no increment");
}

gcstring CFloatBase::ToString(bool Verify, bool IgnoreCache) {
    return text::FormatFloat(GetValue(Verify, IgnoreCache));
}

void CFloatBase::FromString(const gcstring& ValueStr, bool Verify) {
    auto value = text::ParseFloat(ValueStr);
    if (!value) {
        GENICAM_THROW(InvalidArgumentException, "Node '", m_name, "': '", ValueStr,
                      "' is not a number");
    }
    SetValue(*value, Verify);
}

int64_t CFloatBase::ReadInt(bool ignoreCache) {
    return CheckedToInt(std::trunc(ReadFloat(ignoreCache)), m_name);
}

int64_t CFloatBase::ReadIntMin() {
    return SaturatedToInt(std::ceil(ReadFloatMin()));
}
int64_t CFloatBase::ReadIntMax() {
    return SaturatedToInt(std::floor(ReadFloatMax()));
}

void CFloatBase::CheckRange(double value) {
    double minimum = FloatMin();
    double maximum = FloatMax();
    if (std::isnan(value) || value < minimum || value > maximum) {
        GENICAM_THROW(OutOfRangeException, "Node '", m_name, "': value ", text::FormatFloat(value),
                      " is outside the range [", text::FormatFloat(minimum), ", ",
                      text::FormatFloat(maximum), "]");
    }
}

// ---- String -----------------------------------------------------------------------------------

void CStringBase::SetValue(const gcstring& Value, bool Verify) {
    auto lock = Guard();
    CheckWritable();
    int64_t maximum = MaxLength();
    if (static_cast<int64_t>(Value.size()) > maximum) {
        GENICAM_THROW(OutOfRangeException, "Node '", m_name, "': a text of ", Value.size(),
                      " characters does not fit; the limit is ", maximum);
    }
    WriteString(Value);
}

gcstring CStringBase::GetValue(bool Verify, bool IgnoreCache) {
    auto lock = Guard();
    CheckReadable();
    return ReadString(IgnoreCache);
}

int64_t CStringBase::GetMaxLength() {
    auto lock = Guard();
    return MaxLength();
}

gcstring CStringBase::ToString(bool Verify, bool IgnoreCache) {
    return GetValue(Verify, IgnoreCache);
}

void CStringBase::FromString(const gcstring& ValueStr, bool Verify) {
    SetValue(ValueStr, Verify);
}

}  // namespace GenApi
