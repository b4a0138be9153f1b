/*
 * Converts between text and the values the tool handles: numbers, IPv4 and MAC addresses, hex
 * output, and UTF-8 and UTF-16 strings. The parsers return false for bad input and write their
 * output argument only on success, so a caller's earlier value survives a failure. The two UTF
 * converters do not fail; they put U+FFFD in place of what they cannot convert.
 */
#include "tools/portix/TextFormat.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "gev/MacText.h"

namespace portixcli {

bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t& value) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    int base = 10;
    // A prefix needs at least one digit after it. A bare "0x" stays decimal, where parsing stops
    // at the x and the end check below refuses it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        begin += 2;
    }
    uint64_t parsed = 0;
    const auto result = std::from_chars(begin, end, parsed, base);
    // The whole text must be used up, so "12a" fails, as do signs and spaces, which from_chars
    // does not accept for an unsigned value. Overflow of 64 bits shows up in ec.
    if (text.empty() || result.ec != std::errc() || result.ptr != end || parsed > max) {
        return false;
    }
    value = parsed;
    return true;
}

bool ParseIpv4(const std::string& text, uint32_t& ipHostOrder) {
    uint32_t ip = 0;
    size_t position = 0;
    for (int part = 0; part < 4; ++part) {
        // The last part runs to the end of the text, so a fifth part lands in it: "1.2.3.4.5"
        // leaves "4.5", which is not a number.
        const size_t dot = part < 3 ? text.find('.', position) : text.size();
        if (dot == std::string::npos || dot == position || dot - position > 3) {
            return false;
        }
        uint64_t value = 0;
        const std::string digits = text.substr(position, dot - position);
        // ParseUnsigned would take "0x5" as hexadecimal, so the prefix is refused here. Leading
        // zeros stay decimal: "010" is 10.
        if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            return false;
        }
        if (!ParseUnsigned(digits, 255, value)) {
            return false;
        }
        ip = (ip << 8) | static_cast<uint32_t>(value);
        position = dot + 1;
    }
    ipHostOrder = ip;
    return true;
}

std::string FormatIpv4(uint32_t ip) {
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
                  ip & 0xFF);
    return text;
}

bool ParseMac(const std::string& text, uint8_t mac[6]) {
    if (text.size() != 17) {
        return false;
    }
    // The first separator sets the one that the other four must match, so mixed forms are refused.
    const char separator = text[2];
    if (separator != ':' && separator != '-') {
        return false;
    }
    uint8_t parsed[6];
    for (int i = 0; i < 6; ++i) {
        const char* digits = text.data() + 3 * i;
        if (i < 5 && digits[2] != separator) {
            return false;
        }
        // Both digits are checked beforehand because the result of from_chars is not looked at.
        if (!std::isxdigit(static_cast<unsigned char>(digits[0])) ||
            !std::isxdigit(static_cast<unsigned char>(digits[1]))) {
            return false;
        }
        std::from_chars(digits, digits + 2, parsed[i], 16);
    }
    std::copy(parsed, parsed + 6, mac);
    return true;
}

std::string FormatMac(const uint8_t mac[6]) {
    return ethframe::FormatMac(mac);
}

std::string FormatHex32(uint64_t value) {
    char text[24];
    // Eight digits are the minimum, not a limit: a value above 32 bits prints in full.
    std::snprintf(text, sizeof(text), "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

std::string HexBytes(const uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0xF];
    }
    return text;
}

std::string HexDump(uint64_t base, const uint8_t* data, size_t size,
                    const std::vector<bool>* readable) {
    std::string text;
    for (size_t line = 0; line < size; line += 16) {
        text += FormatHex32(base + line);
        text += ' ';
        for (size_t i = line; i < size && i < line + 16; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof(byte), " %02x", data[i]);
            text += readable != nullptr && i < readable->size() && !(*readable)[i] ? " ??" : byte;
        }
        text += '\n';
    }
    return text;
}

std::string ToLower(std::string text) {
    for (char& c : text) {
        // The cast matters because tolower is undefined for negative char values other than EOF.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        const unsigned char lead = byte(i);
        const size_t length = lead < 0x80             ? 1
                              : (lead & 0xE0) == 0xC0 ? 2
                              : (lead & 0xF0) == 0xE0 ? 3
                              : (lead & 0xF8) == 0xF0 ? 4
                                                      : 0;
        // The mask strips the length marker from the lead byte: for three bytes, 0x7F >> 3 is
        // 0x0F, leaving four bits.
        uint32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (byte(i + k) & 0xC0) == 0x80;
            codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
        }
        // The smallest code point that needs each length, indexed by length. It refuses overlong
        // forms such as C0 80, which decodes to 0 but needs at least 0x80.
        static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && codePoint >= kSmallest[length] && codePoint <= 0x10FFFF &&
                (codePoint < 0xD800 || codePoint > 0xDFFF);
        if (!valid) {
            out += u'\uFFFD';
            // Moves on by one byte, so decoding resumes at the next one: a cut-off E2 82 gives two
            // replacement characters.
            ++i;
            continue;
        }
        // Splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving D83D and DE00.
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (codePoint >> 10));
            out += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
        } else {
            out += static_cast<char16_t>(codePoint);
        }
        i += length;
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t codePoint = text[i];
        // Joins a high surrogate with the low one after it, so D83D DE00 becomes U+1F600 again,
        // and skips the second unit. A surrogate without its partner becomes U+FFFD below.
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < text.size() &&
            text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
            codePoint = 0xFFFD;
        }
        if (codePoint < 0x80) {
            out += static_cast<char>(codePoint);
        } else if (codePoint < 0x800) {
            out += static_cast<char>(0xC0 | (codePoint >> 6));
            out += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else if (codePoint < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (codePoint >> 12));
            out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (codePoint >> 18));
            out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (codePoint & 0x3F));
        }
    }
    return out;
}

}  // namespace portixcli
