// A JSON value for the tool's --json output: built by the commands, written as one
// document. Object members keep the order in which they were added, so the output reads
// like the text form. Strings from cameras may hold any bytes: invalid UTF-8 is written as
// U+FFFD, so the document always parses. Plain value type, no sharing.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace portixcli {

class CJson {
public:
    enum class EKind { Null, Bool, Signed, Unsigned, Double, String, Array, Object };

    CJson() = default;
    CJson(bool value) : m_kind(EKind::Bool), m_bool(value) {}         // NOLINT: implicit on purpose
    CJson(int value) : CJson(static_cast<int64_t>(value)) {}          // NOLINT
    CJson(int64_t value) : m_kind(EKind::Signed), m_signed(value) {}  // NOLINT
    CJson(uint32_t value) : CJson(static_cast<uint64_t>(value)) {}    // NOLINT
    CJson(uint64_t value) : m_kind(EKind::Unsigned), m_unsigned(value) {}            // NOLINT
    CJson(double value) : m_kind(EKind::Double), m_double(value) {}                  // NOLINT
    CJson(const char* value) : m_kind(EKind::String), m_string(value) {}             // NOLINT
    CJson(std::string value) : m_kind(EKind::String), m_string(std::move(value)) {}  // NOLINT

    static CJson Array() { return CJson(EKind::Array); }
    static CJson Object() { return CJson(EKind::Object); }

    EKind Kind() const { return m_kind; }
    // Appends to an array; sets or adds an object member. Both return *this for chaining.
    CJson& Push(CJson value);
    CJson& Set(const std::string& key, CJson value);
    // The member's value, null when absent or when this is not an object.
    const CJson* Find(const std::string& key) const;
    size_t Size() const { return m_items.size(); }

    // Two-space indentation, one member per line, a final newline; compact on one line
    // when pretty is false.
    std::string Write(bool pretty = true) const;

private:
    explicit CJson(EKind kind) : m_kind(kind) {}
    void WriteTo(std::string& out, bool pretty, int depth) const;

    EKind m_kind = EKind::Null;
    bool m_bool = false;
    int64_t m_signed = 0;
    uint64_t m_unsigned = 0;
    double m_double = 0.0;
    std::string m_string;
    std::vector<std::pair<std::string, CJson>> m_items;  // keys empty in arrays
};

// The text as a JSON string literal, quotes included.
std::string JsonQuote(const std::string& text);

}  // namespace portixcli
