#include "genicam/core/TextParse.h"

#include <charconv>
#include <limits>

namespace GenApi::text {

std::string_view Trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::optional<int64_t> ParseInt(std::string_view text) {
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (base == 10) {
        // Decimal text must fit the signed range as written.
        uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
        if (magnitude > limit) {
            return std::nullopt;
        }
    }
    uint64_t pattern = negative ? uint64_t{0} - magnitude : magnitude;
    return static_cast<int64_t>(pattern);
}

std::optional<double> ParseFloat(std::string_view text) {
    text = Trim(text);
    if (text.size() > 2 && (text.find("0x") == 0 || text.find("0X") == 0 || text.find("-0x") == 0 ||
                            text.find("-0X") == 0)) {
        auto integer = ParseInt(text);
        if (!integer) {
            return std::nullopt;
        }
        return static_cast<double>(*integer);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::string FormatFloat(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    if (error != std::errc()) {
        return "nan";
    }
    return std::string(buffer, end);
}

}  // namespace GenApi::text
