#include "setup/svpathsetup/Utf16.h"

#include <cstdint>

namespace svpathsetup {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t code) {
    if (code < 0x10000) {
        out += static_cast<char16_t>(code);
    } else {
        code -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (code >> 10));
        out += static_cast<char16_t>(0xDC00 | (code & 0x3FF));
    }
}

// Decodes one UTF-8 sequence at text[pos]; returns its length, 0 when it is invalid
// (overlong, surrogate, beyond U+10FFFF or cut short).
size_t DecodeUtf8(const std::string& text, size_t pos, char32_t& code) {
    const uint8_t lead = static_cast<uint8_t>(text[pos]);
    size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - pos < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const uint8_t next = static_cast<uint8_t>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

bool Utf16ToUtf8(const char16_t* text, size_t maxUnits, std::string& out) {
    out.clear();
    if (text == nullptr) {
        return false;
    }
    for (size_t i = 0; i < maxUnits; ++i) {
        const char32_t unit = text[i];
        if (unit == 0) {
            return true;
        }
        if (IsLowSurrogate(unit)) {
            return false;
        }
        if (!IsHighSurrogate(unit)) {
            AppendUtf8(out, unit);
            continue;
        }
        if (i + 1 >= maxUnits || !IsLowSurrogate(text[i + 1])) {
            return false;
        }
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
        ++i;
    }
    return false;
}

std::u16string FieldText(const char16_t* field, size_t size) {
    size_t length = 0;
    while (length < size && field[length] != 0) {
        ++length;
    }
    return std::u16string(field, length);
}

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t code = 0;
        const size_t length = DecodeUtf8(text, pos, code);
        AppendUtf16(out, length != 0 ? code : kReplacement);
        pos += length != 0 ? length : 1;
    }
    return out;
}

std::u16string CutUtf16(std::u16string text, size_t maxUnits) {
    if (text.size() > maxUnits) {
        text.resize(maxUnits);
        if (!text.empty() && IsHighSurrogate(text.back())) {
            text.pop_back();
        }
    }
    return text;
}

}  // namespace svpathsetup
