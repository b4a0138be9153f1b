// Small text conversions of the command line tool: numbers as users type them (decimal or
// 0x-hexadecimal), IPv4 and MAC addresses, hexadecimal dumps. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace portixcli {

// Decimal, or hexadecimal after "0x"/"0X"; the whole text must be the number and it must
// not exceed max. No sign, no spaces.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t& value);

// Dotted decimal "a.b.c.d", each part 0..255 without leading sign; host byte order.
bool ParseIpv4(const std::string& text, uint32_t& ipHostOrder);
std::string FormatIpv4(uint32_t ipHostOrder);

// Six two-digit hexadecimal numbers joined by ':' or '-' (either case).
bool ParseMac(const std::string& text, uint8_t mac[6]);
// "00:30:53:0A:0B:0C": upper case, joined by ':'.
std::string FormatMac(const uint8_t mac[6]);

// "0x00000A00".
std::string FormatHex32(uint64_t value);
// Lower-case hexadecimal digits of the bytes, without separators.
std::string HexBytes(const uint8_t* data, size_t size);
// Lines of "0x00000A00  00 01 02 ...", 16 bytes each, the address counting from base.
// Bytes that readable marks false show as "??".
std::string HexDump(uint64_t base, const uint8_t* data, size_t size,
                    const std::vector<bool>* readable = nullptr);

std::string ToLower(std::string text);

// UTF-8 and UTF-16 for the setup library's adapter names; what does not convert becomes
// U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

}  // namespace portixcli
