/*
 * Builds MAC address text byte by byte, looking up a hex digit for each nibble.
 */
#include "gev/MacText.h"

namespace ethframe {

std::string FormatMac(const uint8_t* mac, char separator, EMacLetters letters) {
    const char* digits = letters == EMacLetters::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    // Twelve digits plus five separators is the longest result.
    text.reserve(17);
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && separator != '\0') {
            text += separator;
        }
        // High nibble first, so 0x0A keeps its leading zero.
        text += digits[mac[i] >> 4];
        text += digits[mac[i] & 0x0F];
    }
    return text;
}

}  // namespace ethframe
