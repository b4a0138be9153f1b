// JSON output and the text conversions: documents that always parse, whatever bytes a camera
// puts into its strings, and the number, address and dump formats users see.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/portix/CliError.h"
#include "tools/portix/Json.h"
#include "tools/portix/TextFormat.h"

namespace {

using namespace portixcli;

// Compares the JSON writer and the text helpers with exact strings, because scripts and users
// depend on the precise form. Documents are built from CJson values through chained Set and Push
// calls and turned into text by Write. The parsers are tested mostly by what they refuse, and the
// formatters by turning a parsed value back into text. Damaged text is replaced in JSON and
// UTF-16, while Printable escapes control characters so that they stay visible.
TEST(JsonTest, NestedDocumentKeepsMemberOrder) {
    CJson doc = CJson::Object();
    doc.Set("name", "cam").Set("index", 0).Set("ok", true).Set("none", CJson());
    // The largest 64-bit unsigned value would lose digits if it were stored as a double, so
    // integers have to keep their own type.
    doc.Set("list", CJson::Array().Push(1).Push(uint64_t{18446744073709551615ull}).Push(-2));
    doc.Set("empty", CJson::Object());
    doc.Set("index", 7);  // replaces, keeps its place
    EXPECT_EQ(doc.Write(false), R"({"name":"cam","index":7,"ok":true,"none":null,)"
                                R"("list":[1,18446744073709551615,-2],"empty":{}})");
    // Without an argument, Write indents by two spaces and ends with a newline; Write(false) gives
    // one line with neither.
    EXPECT_EQ(CJson::Object().Set("a", CJson::Array().Push("x")).Write(),
              "{\n  \"a\": [\n    \"x\"\n  ]\n}\n");
}

TEST(JsonTest, NumbersAreShortestAndAlwaysValid) {
    EXPECT_EQ(CJson(29.97).Write(false), "29.97");
    // Uses as many digits as it takes to read the same double back: 29.97 needs four, this sum
    // seventeen.
    EXPECT_EQ(CJson(0.1 + 0.2).Write(false), "0.30000000000000004");
    // JSON has no notation for NaN or infinity, so null keeps the document valid.
    EXPECT_EQ(CJson(std::nan("")).Write(false), "null");
    EXPECT_EQ(CJson(INFINITY).Write(false), "null");
}

TEST(JsonTest, StringsAreEscapedAndBadUtf8Replaced) {
    // The string with a NUL is built with its length of 8, as a plain literal would end at the
    // NUL. Bad input yields one replacement per byte, so the three-byte surrogate gives three.
    const struct {
        std::string text;
        const char* json;
    } cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\nnext\ttab\r", R"("line\nnext\ttab\r")"},
        {std::string("nul\0bel\x07", 8), R"("nul\u0000bel\u0007")"},
        {"gr\xC3\xBC\xC3\x9F", "\"gr\xC3\xBC\xC3\x9F\""},  // valid UTF-8 kept
        {"\xF0\x9F\x93\xB7", "\"\xF0\x9F\x93\xB7\""},      // four-byte form kept
        {"bad\xFFx", R"("bad\ufffdx")"},                   // stray byte
        {"\xC0\xAF", R"("\ufffd\ufffd")"},                 // overlong '/'
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},       // surrogate
        {"cut\xE2\x82", R"("cut\ufffd\ufffd")"},           // truncated at the end
    };
    for (const auto& test : cases) {
        EXPECT_EQ(JsonQuote(test.text), test.json);
    }
}

TEST(TextFormatTest, NumbersAsUsersTypeThem) {
    uint64_t value = 0;
    EXPECT_TRUE(ParseUnsigned("0x0A00", 0xFFFFFFFF, value));
    EXPECT_EQ(value, 0xA00u);
    EXPECT_TRUE(ParseUnsigned("4294967295", 0xFFFFFFFF, value));
    // 4294967296 is one above the limit passed in; '12abc' shows that the whole text has to be a
    // number.
    for (const char* bad : {"", "0x", "-1", "+1", " 1", "1 ", "4294967296", "12abc", "0b1"}) {
        EXPECT_FALSE(ParseUnsigned(bad, 0xFFFFFFFF, value)) << bad;
    }
}

TEST(TextFormatTest, AddressesAndDumps) {
    uint32_t ip = 0;
    EXPECT_TRUE(ParseIpv4("192.168.0.255", ip));
    EXPECT_EQ(FormatIpv4(ip), "192.168.0.255");
    for (const char* bad :
         {"1.2.3", "1.2.3.4.", "1..2.3", "256.1.1.1", "0x1.2.3.4", "1.2.3.1234"}) {
        EXPECT_FALSE(ParseIpv4(bad, ip)) << bad;
    }
    uint8_t mac[6];
    EXPECT_TRUE(ParseMac("00:30:53:0a:0B:0c", mac));
    EXPECT_EQ(FormatMac(mac), "00:30:53:0A:0B:0C");
    EXPECT_FALSE(ParseMac("00:30:53:0a:0B:0g", mac));
    const uint8_t bytes[18] = {0, 1, 2, 0xFF};
    // Sixteen bytes fit on a line, so the 18 bytes take a second one, whose address is 0xA00 + 16
    // = 0xA10.
    EXPECT_EQ(HexDump(0xA00, bytes, 18),
              "0x00000A00  00 01 02 ff 00 00 00 00 00 00 00 00 00 00 00 00\n"
              "0x00000A10  00 00\n");
    EXPECT_EQ(HexBytes(bytes, 4), "000102ff");
}

TEST(TextFormatTest, Utf16RoundTrip) {
    const std::string text = "eth0 \xC3\xBC \xF0\x9F\x93\xB7";
    const std::u16string wide = Utf8ToUtf16(text);
    // Five units for 'eth0 ', one for the u-umlaut, one for the space and two for the emoji.
    EXPECT_EQ(wide.size(), 9u);  // the camera emoji takes a surrogate pair
    EXPECT_EQ(Utf16ToUtf8(wide), text);
    EXPECT_EQ(Utf8ToUtf16("a\xFF"), u"a\uFFFD");
    // Half of a surrogate pair has no character, so U+FFFD is written in its place, here as its
    // three UTF-8 bytes.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace

namespace {

// Text from a camera reaches the terminal without control bytes: no colours, no cursor moves,
// no forged lines. Printable UTF-8 passes unchanged.
TEST(PrintableTest, ControlBytesAreEscaped) {
    // The bytes C2 9B are one control character, U+009B, and are escaped by its code as \x9B. That
    // literal is split because the 2 would otherwise be read as part of the hex escape.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"VORN", "VORN"},
        {"red\x1b[31mtext", "red\\x1B[31mtext"},
        {"line\nportix: forged", "line\\x0Aportix: forged"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"del\x7f", "del\\x7F"},
        {"csi\xc2\x9b"
         "2J",
         "csi\\x9B2J"},
        {"K\xc3\xa4mera \xe2\x82\xac", "K\xc3\xa4mera \xe2\x82\xac"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(portixcli::Printable(test.in), test.out);
    }
}

}  // namespace
