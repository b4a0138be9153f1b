// Reading numbers and keywords from description text and from callers' strings, without
// locale and without undefined conversions. Each returns nothing when the text is not a
// complete, representable value; the caller raises the exception naming the node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace GenApi::text {

// Strips blanks, tabs and line ends at both ends.
std::string_view Trim(std::string_view text);
// Decimal with an optional sign, or hexadecimal with 0x/0X (also after a '-'). Hexadecimal
// values up to 0xFFFFFFFFFFFFFFFF are taken as their 64-bit two's complement pattern.
std::optional<int64_t> ParseInt(std::string_view text);
// Decimal or exponent form, "inf" and "nan" as std::from_chars reads them, or an integer
// in the forms above.
std::optional<double> ParseFloat(std::string_view text);
// The shortest text that reads back as the same double.
std::string FormatFloat(double value);

}  // namespace GenApi::text
