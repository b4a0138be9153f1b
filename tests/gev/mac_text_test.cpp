// The one formatter of MAC address texts, in every form the programs use.
#include "gev/MacText.h"

#include <gtest/gtest.h>

namespace {

using ethframe::EMacLetters;
using ethframe::FormatMac;

// The bytes 0x00 and 0x0F show that each byte always gives two digits. A '\0' separator means none
// at all, so the text shrinks from 17 characters to 12.
TEST(MacText, EveryFormTheProgramsUse) {
    const uint8_t mac[6] = {0x00, 0x1B, 0x2c, 0xA0, 0x0F, 0xFF};
    struct CASE {
        char separator;
        EMacLetters letters;
        const char* text;
    };
    const CASE cases[] = {
        {':', EMacLetters::Upper, "00:1B:2C:A0:0F:FF"},
        {'-', EMacLetters::Lower, "00-1b-2c-a0-0f-ff"},
        {'-', EMacLetters::Upper, "00-1B-2C-A0-0F-FF"},
        {':', EMacLetters::Lower, "00:1b:2c:a0:0f:ff"},
        {'\0', EMacLetters::Upper, "001B2CA00FFF"},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(FormatMac(mac, c.separator, c.letters), c.text) << c.text;
    }
    // Without further arguments the form is colons and upper case.
    EXPECT_EQ(FormatMac(mac), "00:1B:2C:A0:0F:FF");
}

TEST(MacText, AllZeroAndAllOnes) {
    const uint8_t zero[6] = {};
    const uint8_t ones[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(FormatMac(zero), "00:00:00:00:00:00");
    // The separator can be given alone; the letters then stay upper case.
    EXPECT_EQ(FormatMac(ones, '\0'), "FFFFFFFFFFFF");
}

}  // namespace
