#include "genicam/nodes/RegisterNodes.h"

#include <pugixml.hpp>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "genicam/core/Limits.h"

namespace GenApi {

namespace {

bool ParseSign(const CNode& node, const pugi::xml_node& property, ESign& sign) {
    if (std::strcmp(property.name(), "Sign") != 0) {
        return false;
    }
    sign = static_cast<ESign>(node.ParseKeyword(property, {"Signed", "Unsigned"}));
    return true;
}

// Range of a field of `bits` bits (1..64).
int64_t FieldMin(int bits, ESign sign) {
    if (sign == Unsigned) {
        return 0;
    }
    return bits == 64 ? INT64_MIN : -(int64_t{1} << (bits - 1));
}

int64_t FieldMax(int bits, ESign sign) {
    if (sign == Unsigned) {
        return bits >= 63 ? INT64_MAX : (int64_t{1} << bits) - 1;
    }
    return bits == 64 ? INT64_MAX : (int64_t{1} << (bits - 1)) - 1;
}

uint64_t Mask(int bits) {
    return bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

int64_t SignExtend(uint64_t raw, int bits, ESign sign) {
    if (sign == Signed && bits < 64 && (raw & (uint64_t{1} << (bits - 1))) != 0) {
        raw |= ~Mask(bits);
    }
    return static_cast<int64_t>(raw);
}

// A value fits a field when it is in the field's range; an unsigned 64-bit field takes any
// bit pattern, since 64-bit integers cannot show its upper half otherwise.
void CheckFits(const CNode& node, int64_t value, int bits, ESign sign) {
    if (sign == Unsigned && bits == 64) {
        return;
    }
    if (value < FieldMin(bits, sign) || value > FieldMax(bits, sign)) {
        GENICAM_THROW(OutOfRangeException, "Node '", node.Name(), "': value ", value,
                      " does not fit ", bits, (sign == Signed ? " signed" : " unsigned"), " bits");
    }
}

}  // namespace

// ---- IntReg -----------------------------------------------------------------------------------

CIntRegNode::CIntRegNode(CNodeMap& map, std::string name)
    : TRegisterNode(map, std::move(name), 1, 8) {}

bool CIntRegNode::ParseProperty(const pugi::xml_node& property) {
    return ParseSign(*this, property, m_sign) || TRegisterNode::ParseProperty(property);
}

int64_t CIntRegNode::ReadInt(bool ignoreCache) {
    int64_t length = m_reg.Length();
    uint8_t bytes[8];
    m_reg.Read(bytes, length, ignoreCache);
    uint64_t raw = DecodeUnsigned(bytes, length, m_reg.Endianess());
    return SignExtend(raw, static_cast<int>(length * 8), m_sign);
}

void CIntRegNode::WriteInt(int64_t value) {
    int64_t length = m_reg.Length();
    CheckFits(*this, value, static_cast<int>(length * 8), m_sign);
    uint8_t bytes[8];
    EncodeUnsigned(static_cast<uint64_t>(value), bytes, length, m_reg.Endianess());
    m_reg.Write(bytes, length);
}

int64_t CIntRegNode::ReadIntMin() {
    return FieldMin(static_cast<int>(m_reg.Length() * 8), m_sign);
}

int64_t CIntRegNode::ReadIntMax() {
    return FieldMax(static_cast<int>(m_reg.Length() * 8), m_sign);
}

// ---- MaskedIntReg -----------------------------------------------------------------------------

CMaskedIntRegNode::CMaskedIntRegNode(CNodeMap& map, std::string name)
    : TRegisterNode(map, std::move(name), 1, 8) {}

bool CMaskedIntRegNode::ParseProperty(const pugi::xml_node& property) {
    const char* name = property.name();
    if (std::strcmp(name, "LSB") == 0) {
        m_hasLsb = true;
        m_lsb = ParseInt(property);
    } else if (std::strcmp(name, "MSB") == 0) {
        m_hasMsb = true;
        m_msb = ParseInt(property);
    } else if (std::strcmp(name, "Bit") == 0) {
        m_hasLsb = m_hasMsb = true;
        m_lsb = m_msb = ParseInt(property);
    } else {
        return ParseSign(*this, property, m_sign) || TRegisterNode::ParseProperty(property);
    }
    return true;
}

void CMaskedIntRegNode::Validate() {
    TRegisterNode::Validate();
    if (!m_hasLsb || !m_hasMsb) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_name, "' needs <Bit>, or <LSB> and <MSB>");
    }
    if (m_reg.HasConstantLength()) {
        Field(m_reg.ConstantLength());
    }
}

CMaskedIntRegNode::FIELD CMaskedIntRegNode::Field(int64_t length) const {
    const int64_t bits = length * 8;
    const bool big = m_reg.Endianess() == BigEndian;
    // Range first, so that the arithmetic below works on small numbers only.
    bool valid = m_lsb >= 0 && m_msb >= 0 && m_lsb < bits && m_msb < bits &&
                 (big ? m_msb <= m_lsb : m_lsb <= m_msb);
    if (!valid) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_name, "': bits LSB ", m_lsb, " and MSB ",
                      m_msb, " do not describe a field of a ", length, "-byte ",
                      (m_reg.Endianess() == BigEndian ? "big" : "little"), "-endian register");
    }
    int64_t shift = big ? bits - 1 - m_lsb : m_lsb;
    int64_t width = big ? m_lsb - m_msb + 1 : m_msb - m_lsb + 1;
    return FIELD{static_cast<int>(shift), static_cast<int>(width)};
}

int64_t CMaskedIntRegNode::ReadInt(bool ignoreCache) {
    int64_t length = m_reg.Length();
    FIELD field = Field(length);
    uint8_t bytes[8];
    m_reg.Read(bytes, length, ignoreCache);
    uint64_t raw = DecodeUnsigned(bytes, length, m_reg.Endianess());
    return SignExtend((raw >> field.shift) & Mask(field.width), field.width, m_sign);
}

void CMaskedIntRegNode::WriteInt(int64_t value) {
    int64_t length = m_reg.Length();
    FIELD field = Field(length);
    CheckFits(*this, value, field.width, m_sign);
    // The other bits of the register keep what the device holds (cached when allowed).
    uint8_t bytes[8];
    m_reg.Read(bytes, length, false);
    uint64_t raw = DecodeUnsigned(bytes, length, m_reg.Endianess());
    uint64_t mask = Mask(field.width) << field.shift;
    raw = (raw & ~mask) | ((static_cast<uint64_t>(value) << field.shift) & mask);
    EncodeUnsigned(raw, bytes, length, m_reg.Endianess());
    m_reg.Write(bytes, length);
}

int64_t CMaskedIntRegNode::ReadIntMin() {
    return FieldMin(Field(m_reg.Length()).width, m_sign);
}

int64_t CMaskedIntRegNode::ReadIntMax() {
    return FieldMax(Field(m_reg.Length()).width, m_sign);
}

// ---- FloatReg ---------------------------------------------------------------------------------

CFloatRegNode::CFloatRegNode(CNodeMap& map, std::string name)
    : TRegisterNode(map, std::move(name), 4, 8) {}

void CFloatRegNode::Validate() {
    TRegisterNode::Validate();
    if (m_reg.HasConstantLength() && m_reg.ConstantLength() != 4 && m_reg.ConstantLength() != 8) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_name, "': <Length> ",
                      m_reg.ConstantLength(), " is neither 4 nor 8");
    }
}

double CFloatRegNode::ReadFloat(bool ignoreCache) {
    int64_t length = m_reg.Length();
    uint8_t bytes[8];
    m_reg.Read(bytes, length, ignoreCache);
    uint64_t raw = DecodeUnsigned(bytes, length, m_reg.Endianess());
    if (length == 4) {
        auto bits = static_cast<uint32_t>(raw);
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }
    if (length != 8) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_name, "': length ", length,
                      " is neither 4 nor 8");
    }
    double value;
    std::memcpy(&value, &raw, sizeof(value));
    return value;
}

void CFloatRegNode::WriteFloat(double value) {
    int64_t length = m_reg.Length();
    uint64_t raw;
    if (length == 4) {
        if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
            GENICAM_THROW(OutOfRangeException, "Node '", m_name, "': value ", value,
                          " does not fit a 4-byte float");
        }
        auto narrow = static_cast<float>(value);
        uint32_t bits;
        std::memcpy(&bits, &narrow, sizeof(bits));
        raw = bits;
    } else if (length == 8) {
        std::memcpy(&raw, &value, sizeof(raw));
    } else {
        GENICAM_THROW(LogicalErrorException, "Node '", m_name, "': length ", length,
                      " is neither 4 nor 8");
    }
    uint8_t bytes[8];
    EncodeUnsigned(raw, bytes, length, m_reg.Endianess());
    m_reg.Write(bytes, length);
}

double CFloatRegNode::ReadFloatMin() {
    return m_reg.Length() == 4 ? -FLT_MAX : -DBL_MAX;
}

double CFloatRegNode::ReadFloatMax() {
    return m_reg.Length() == 4 ? FLT_MAX : DBL_MAX;
}

// ---- StringReg --------------------------------------------------------------------------------

CStringRegNode::CStringRegNode(CNodeMap& map, std::string name)
    : TRegisterNode(map, std::move(name), 1, limits::kMaxRegisterLength) {}

std::string CStringRegNode::ReadString(bool ignoreCache) {
    int64_t length = m_reg.Length();
    std::string bytes(static_cast<size_t>(length), '\0');
    m_reg.Read(reinterpret_cast<uint8_t*>(bytes.data()), length, ignoreCache);
    // The text ends at the first NUL, or fills the whole register.
    size_t end = bytes.find('\0');
    if (end != std::string::npos) {
        bytes.resize(end);
    }
    return bytes;
}

void CStringRegNode::WriteString(const std::string& value) {
    int64_t length = m_reg.Length();
    std::string bytes(static_cast<size_t>(length), '\0');
    std::memcpy(bytes.data(), value.data(), std::min(value.size(), bytes.size()));
    m_reg.Write(reinterpret_cast<const uint8_t*>(bytes.data()), length);
}

// ---- Register ---------------------------------------------------------------------------------

CRegisterNode::CRegisterNode(CNodeMap& map, std::string name)
    : TRegisterNode(map, std::move(name), 1, limits::kMaxRegisterLength) {}

gcstring CRegisterNode::ToString(bool Verify, bool IgnoreCache) {
    auto lock = Guard();
    CheckReadable();
    int64_t length = m_reg.Length();
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    m_reg.Read(bytes.data(), length, IgnoreCache);
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

void CRegisterNode::FromString(const gcstring& ValueStr, bool Verify) {
    auto lock = Guard();
    CheckWritable();
    int64_t length = m_reg.Length();
    std::string_view digits = ValueStr;
    if (digits.substr(0, 2) == "0x" || digits.substr(0, 2) == "0X") {
        digits.remove_prefix(2);
    }
    if (static_cast<int64_t>(digits.size()) != 2 * length) {
        GENICAM_THROW(InvalidArgumentException, "Node '", m_name, "': '", ValueStr,
                      "' does not give exactly ", length, " bytes in hexadecimal");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    for (size_t i = 0; i < digits.size(); ++i) {
        char c = digits[i];
        int nibble = c >= '0' && c <= '9'   ? c - '0'
                     : c >= 'a' && c <= 'f' ? c - 'a' + 10
                     : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : -1;
        if (nibble < 0) {
            GENICAM_THROW(InvalidArgumentException, "Node '", m_name, "': '", ValueStr,
                          "' is not hexadecimal");
        }
        bytes[i / 2] = static_cast<uint8_t>((bytes[i / 2] << 4) | nibble);
    }
    m_reg.Write(bytes.data(), length);
}

}  // namespace GenApi
