#include "tools/portix/Json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace portixcli {

namespace {

// Length of the valid UTF-8 sequence at text[i], 0 when it is not one (overlong forms,
// surrogates and values above U+10FFFF included).
size_t Utf8SequenceLength(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    uint32_t codePoint = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kSmallest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

void Indent(std::string& out, bool pretty, int depth) {
    if (pretty) {
        out += '\n';
        out.append(static_cast<size_t>(depth) * 2, ' ');
    }
}

}  // namespace

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text, i, length);
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
        i += length;
    }
    out += '"';
    return out;
}

CJson& CJson::Push(CJson value) {
    if (m_kind == EKind::Array) {
        m_items.emplace_back(std::string(), std::move(value));
    }
    return *this;
}

CJson& CJson::Set(const std::string& key, CJson value) {
    if (m_kind != EKind::Object) {
        return *this;
    }
    for (auto& item : m_items) {
        if (item.first == key) {
            item.second = std::move(value);
            return *this;
        }
    }
    m_items.emplace_back(key, std::move(value));
    return *this;
}

const CJson* CJson::Find(const std::string& key) const {
    if (m_kind != EKind::Object) {
        return nullptr;
    }
    for (const auto& item : m_items) {
        if (item.first == key) {
            return &item.second;
        }
    }
    return nullptr;
}

std::string CJson::Write(bool pretty) const {
    std::string out;
    WriteTo(out, pretty, 0);
    if (pretty) {
        out += '\n';
    }
    return out;
}

void CJson::WriteTo(std::string& out, bool pretty, int depth) const {
    switch (m_kind) {
        case EKind::Null:
            out += "null";
            return;
        case EKind::Bool:
            out += m_bool ? "true" : "false";
            return;
        case EKind::Signed:
            out += std::to_string(m_signed);
            return;
        case EKind::Unsigned:
            out += std::to_string(m_unsigned);
            return;
        case EKind::Double: {
            // JSON has no NaN or infinity.
            if (!std::isfinite(m_double)) {
                out += "null";
                return;
            }
            // The shortest text that reads back as the same number.
            char text[32];
            const auto result = std::to_chars(text, text + sizeof(text), m_double);
            out.append(text, result.ptr);
            return;
        }
        case EKind::String:
            out += JsonQuote(m_string);
            return;
        case EKind::Array:
        case EKind::Object:
            break;
    }
    const bool object = m_kind == EKind::Object;
    out += object ? '{' : '[';
    if (m_items.empty()) {
        out += object ? '}' : ']';
        return;
    }
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        Indent(out, pretty, depth + 1);
        if (object) {
            out += JsonQuote(m_items[i].first);
            out += pretty ? ": " : ":";
        }
        m_items[i].second.WriteTo(out, pretty, depth + 1);
    }
    Indent(out, pretty, depth);
    out += object ? '}' : ']';
}

}  // namespace portixcli
