// Conversions between the UTF-16 text of the setup library's interface and the UTF-8
// of the rest of the system. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace svpathsetup {

// The NUL-terminated text at text, if it ends within maxUnits units and is valid UTF-16.
bool Utf16ToUtf8(const char16_t* text, size_t maxUnits, std::string& out);

// The text of a fixed field: up to its first NUL or its end, whichever comes first.
std::u16string FieldText(const char16_t* field, size_t size);

// Invalid UTF-8 becomes U+FFFD, one per bad byte.
std::u16string Utf8ToUtf16(const std::string& text);

// At most maxUnits units, never ending in half of a surrogate pair.
std::u16string CutUtf16(std::u16string text, size_t maxUnits);

}  // namespace svpathsetup
