// Description files come from cameras: every broken or hostile one must give a clear
// exception that names the node, never a crash, a hang or unbounded memory.
#include <gtest/gtest.h>

#include <functional>

#include "genicam/core/Limits.h"
#include "tests/genicam/GenicamTestSupport.h"

using namespace GenApi;
using genicamtest::Document;

namespace {

enum class EKind { Runtime, Logical };

struct CASE {
    const char* title;
    std::string document;
    EKind kind;
    std::vector<std::string> mentions;  // texts the description must contain
};

std::string Chain(int length) {
    std::string nodes;
    for (int i = 0; i < length; ++i) {
        nodes += "<Integer Name=\"N" + std::to_string(i) + "\"><pValue>N" + std::to_string(i + 1) +
                 "</pValue></Integer>";
    }
    nodes += "<Integer Name=\"N" + std::to_string(length) + "\"><Value>1</Value></Integer>";
    return Document(nodes);
}

std::string HugeEnumeration(int entries) {
    std::string nodes = "<Enumeration Name=\"Huge\"><Value>0</Value>";
    for (int i = 0; i < entries; ++i) {
        nodes += "<EnumEntry Name=\"E" + std::to_string(i) + "\"><Value>" + std::to_string(i) +
                 "</Value></EnumEntry>";
    }
    return Document(nodes + "</Enumeration>");
}

const char* kIntReg = R"(<pPort>Device</pPort><Address>0</Address>)";

std::vector<CASE> Cases() {
    return {
        {"malformed XML",
         Document("<Integer Name=\"A\"><Value>1</Value></Integer"),
         EKind::Runtime,
         {"not well-formed"}},
        {"not a description",
         "<Html><Integer Name=\"A\"/></Html>",
         EKind::Runtime,
         {"RegisterDescription"}},
        {"empty text", "", EKind::Runtime, {"not well-formed"}},
        {"missing node",
         Document("<Integer Name=\"Width\"><pValue>WidthReg</pValue></Integer>"),
         EKind::Logical,
         {"Width", "WidthReg", "pValue"}},
        {"missing port",
         Document(R"(<IntReg Name="R"><Address>0</Address><Length>4</Length>
                                     <pPort>Camera</pPort></IntReg>)"),
         EKind::Logical,
         {"'R'", "Camera"}},
        {"no port at all",
         Document("<IntReg Name=\"R\"><Address>0</Address><Length>4</Length></IntReg>"),
         EKind::Logical,
         {"'R'", "pPort"}},
        {"reference cycle",
         Document(R"(<Integer Name="A"><pValue>B</pValue></Integer>
                     <Integer Name="B"><pValue>C</pValue></Integer>
                     <Integer Name="C"><pValue>A</pValue></Integer>)"),
         EKind::Logical,
         {"A", "B", "C", "cycle"}},
        {"self reference",
         Document("<Integer Name=\"Self\"><pValue>Self</pValue></Integer>"),
         EKind::Logical,
         {"Self", "cycle"}},
        {"cycle through a formula",
         Document(R"(<IntSwissKnife Name="K"><pVariable Name="X">I</pVariable>
                     <Formula>X+1</Formula></IntSwissKnife>
                     <Integer Name="I"><Value>1</Value><pMax>K</pMax><pMin>K</pMin></Integer>
                     <Integer Name="J"><pValue>K2</pValue></Integer>
                     <IntSwissKnife Name="K2"><pVariable Name="X">J</pVariable>
                     <Formula>X</Formula></IntSwissKnife>)"),
         EKind::Logical,
         {"J", "K2", "cycle"}},
        {"category containing itself",
         Document(R"(<Category Name="Root"><pFeature>Sub</pFeature></Category>
                     <Category Name="Sub"><pFeature>Root</pFeature></Category>)"),
         EKind::Logical,
         {"Root", "Sub", "cycle"}},
        {"chain too long", Chain(100), EKind::Logical, {"chain"}},
        {"very long chain", Chain(20000), EKind::Logical, {"chain"}},
        {"unparsable formula",
         Document("<IntSwissKnife Name=\"Bad\"><Formula>1+*2</Formula></IntSwissKnife>"),
         EKind::Logical,
         {"Bad", "Formula", "1+*2"}},
        {"unbalanced parenthesis",
         Document("<IntSwissKnife Name=\"Bad\"><Formula>(1+2</Formula></IntSwissKnife>"),
         EKind::Logical,
         {"Bad", "')' expected"}},
        {"unknown function",
         Document("<SwissKnife Name=\"Bad\"><Formula>LOG2(8)</Formula></SwissKnife>"),
         EKind::Logical,
         {"Bad", "unknown function"}},
        {"unknown variable",
         Document("<IntSwissKnife Name=\"Bad\"><Formula>X*2</Formula></IntSwissKnife>"),
         EKind::Logical,
         {"Bad", "'X'"}},
        {"formula nested too deeply",
         Document("<IntSwissKnife Name=\"Deep\"><Formula>" + std::string(2000, '(') + "1" +
                  std::string(2000, ')') + "</Formula></IntSwissKnife>"),
         EKind::Logical,
         {"Deep", "nested"}},
        {"formula too long",
         Document("<IntSwissKnife Name=\"Long\"><Formula>1" + std::string(9000, ' ') +
                  "</Formula></IntSwissKnife>"),
         EKind::Logical,
         {"Long", "limit"}},
        {"expression naming a later one",
         Document(R"(<IntSwissKnife Name="Ex"><Expression Name="P">Q</Expression>
                     <Expression Name="Q">P</Expression><Formula>P</Formula></IntSwissKnife>)"),
         EKind::Logical,
         {"Ex", "'Q'"}},
        {"length 0",
         Document(std::string("<IntReg Name=\"Zero\">") + kIntReg + "<Length>0</Length></IntReg>"),
         EKind::Logical,
         {"Zero", "Length"}},
        {"length 9",
         Document(std::string("<IntReg Name=\"Nine\">") + kIntReg + "<Length>9</Length></IntReg>"),
         EKind::Logical,
         {"Nine", "Length"}},
        {"negative length",
         Document(std::string("<StringReg Name=\"Neg\">") + kIntReg +
                  "<Length>-1</Length></StringReg>"),
         EKind::Logical,
         {"Neg", "Length"}},
        {"huge register",
         Document(std::string("<Register Name=\"Huge\">") + kIntReg +
                  "<Length>0x100000000</Length></Register>"),
         EKind::Logical,
         {"Huge", "Length"}},
        {"float register of 3 bytes",
         Document(std::string("<FloatReg Name=\"F3\">") + kIntReg +
                  "<Length>3</Length></FloatReg>"),
         EKind::Logical,
         {"F3", "Length"}},
        {"bit outside the register",
         Document(std::string("<MaskedIntReg Name=\"M\">") + kIntReg +
                  "<Length>2</Length><Bit>16</Bit></MaskedIntReg>"),
         EKind::Logical,
         {"'M'", "LSB"}},
        {"bit number at the end of the 64-bit range",
         Document(std::string("<MaskedIntReg Name=\"M\">") + kIntReg +
                  "<Length>8</Length><LSB>-9223372036854775808</LSB><MSB>9223372036854775807</MSB>"
                  "</MaskedIntReg>"),
         EKind::Logical,
         {"'M'", "LSB"}},
        {"bits in the wrong order",
         Document(std::string("<MaskedIntReg Name=\"M\">") + kIntReg +
                  "<Length>4</Length><Endianess>BigEndian</Endianess><LSB>3</LSB>"
                  "<MSB>7</MSB></MaskedIntReg>"),
         EKind::Logical,
         {"'M'", "big-endian"}},
        {"huge enumeration", HugeEnumeration(5000), EKind::Logical, {"Huge", "entries"}},
        {"duplicate name",
         Document("<Integer Name=\"A\"><Value>1</Value></Integer>"
                  "<Float Name=\"A\"><Value>1</Value></Float>"),
         EKind::Logical,
         {"'A'", "twice"}},
        {"no name",
         Document("<Integer><Value>1</Value></Integer>"),
         EKind::Logical,
         {"Integer", "Name"}},
        {"no value", Document("<Integer Name=\"Empty\"/>"), EKind::Logical, {"Empty", "Value"}},
        {"wrong kind of reference",
         Document(R"(<String Name="S"><Value>x</Value></String>
                     <Integer Name="I"><pValue>S</pValue></Integer>)"),
         EKind::Logical,
         {"'I'", "'S'", "String"}},
        {"text where a number belongs",
         Document("<Integer Name=\"N\"><Value>12abc</Value></Integer>"),
         EKind::Logical,
         {"'N'", "12abc"}},
        {"number too large",
         Document("<Integer Name=\"N\"><Value>99999999999999999999</Value></Integer>"),
         EKind::Logical,
         {"'N'", "99999999999999999999"}},
        {"bad keyword",
         Document(R"(<IntReg Name="K"><Address>0</Address><Length>4</Length>
                                    <pPort>Device</pPort><Endianess>Middle</Endianess></IntReg>)"),
         EKind::Logical,
         {"'K'", "Middle"}},
        {"external entity used as a value",
         R"(<?xml version="1.0"?>
<!DOCTYPE RegisterDescription [<!ENTITY xxe SYSTEM "file:///etc/passwd">]>
<RegisterDescription><Integer Name="Leak"><Value>&xxe;</Value></Integer></RegisterDescription>)",
         EKind::Logical,
         {"Leak", "&xxe;"}},
        {"document too large", Document(std::string(33u << 20, ' ')), EKind::Runtime, {"limit"}},
        // Small in bytes, huge as a tree: refused before it is built.
        {"too many elements",
         Document([] {
             std::string empty;
             for (size_t i = 0; i <= limits::kMaxMarkupItems; ++i) {
                 empty += "<a/>";
             }
             return empty;
         }()),
         EKind::Runtime,
         {"elements and attributes", "limit"}},
    };
}

}  // namespace

TEST(BadInput, EachGivesAClearException) {
    for (const CASE& c : Cases()) {
        CNodeMapRef map;
        try {
            map._LoadXMLFromString(c.document);
            ADD_FAILURE() << c.title << ": loaded";
            continue;
        } catch (const GenICam::RuntimeException& e) {
            EXPECT_EQ(c.kind, EKind::Runtime) << c.title << ": " << e.what();
            for (const std::string& text : c.mentions) {
                EXPECT_NE(std::string(e.GetDescription()).find(text), std::string::npos)
                    << c.title << ": '" << text << "' not in: " << e.GetDescription();
            }
        } catch (const GenICam::LogicalErrorException& e) {
            EXPECT_EQ(c.kind, EKind::Logical) << c.title << ": " << e.what();
            for (const std::string& text : c.mentions) {
                EXPECT_NE(std::string(e.GetDescription()).find(text), std::string::npos)
                    << c.title << ": '" << text << "' not in: " << e.GetDescription();
            }
            EXPECT_NE(std::string(e.GetSourceFileName()), "") << c.title;
            EXPECT_GT(e.GetSourceLine(), 0u) << c.title;
        }
        EXPECT_FALSE(map._IsLoaded()) << c.title;
        EXPECT_EQ(map._GetNode("A"), nullptr) << c.title;
    }
}

TEST(BadInput, DoctypeIsIgnoredAndEntitiesStayText) {
    CNodeMapRef map;
    map._LoadXMLFromString(R"(<?xml version="1.0"?>
<!DOCTYPE RegisterDescription SYSTEM "http://192.0.2.1/evil.dtd" [
  <!ENTITY xxe SYSTEM "file:///etc/passwd">
  <!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
]>
<RegisterDescription>
  <Integer Name="A"><ToolTip>&xxe;&lol2;&amp;&lt;</ToolTip><Value>1</Value></Integer>
</RegisterDescription>)");
    ASSERT_NE(map._GetNode("A"), nullptr);
    EXPECT_EQ(map._GetNode("A")->GetToolTip(), "&xxe;&lol2;&<");
}

TEST(BadInput, DeepDocumentsAndUnknownElementsAreHarmless) {
    // Nesting is parsed without recursion, and elements the map does not know are skipped.
    std::string nodes;
    for (int i = 0; i < 100000; ++i) {
        nodes += "<Deep>";
    }
    for (int i = 0; i < 100000; ++i) {
        nodes += "</Deep>";
    }
    CNodeMapRef map;
    map._LoadXMLFromString(Document(nodes + "<Integer Name=\"A\"><Value>1</Value>"
                                            "<NewerElement><X/></NewerElement></Integer>"));
    EXPECT_EQ(CIntegerPtr(map._GetNode("A"))->GetValue(), 1);
}

TEST(BadInput, LoadingTwiceIsRefused) {
    CNodeMapRef map;
    map._LoadXMLFromString(Document("<Integer Name=\"A\"><Value>1</Value></Integer>"));
    EXPECT_THROW(map._LoadXMLFromString(Document("")), GenICam::LogicalErrorException);
    EXPECT_NE(map._GetNode("A"), nullptr);  // the first map is untouched
}

TEST(BadInput, ExceptionsCarryKindDescriptionAndPlace) {
    try {
        GENICAM_THROW(AccessException, "Failure reading device data ", 42);
    } catch (const GenICam::GenericException& e) {
        EXPECT_STREQ(e.GetDescription(), "Failure reading device data 42");
        EXPECT_STREQ(e.GetSourceFileName(), "bad_input_test.cpp");
        EXPECT_STREQ(e.GetExceptionType(), "AccessException");
        EXPECT_NE(std::string(e.what()).find("AccessException: Failure"), std::string::npos);
    }
    GenICam::AccessException fromPort("Failure reading device data", "VideoWindow", 77);
    EXPECT_STREQ(fromPort.GetSourceFileName(), "VideoWindow");
    EXPECT_EQ(fromPort.GetSourceLine(), 77u);
}
