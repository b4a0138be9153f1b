// features, get and set over a node map: the category tree with access modes and values,
// values typed in JSON, writes checked for access and range, commands run, and read failures
// shown per feature instead of ending the listing.
#include "tools/portix/Features.h"

#include <gtest/gtest.h>

#include "tests/genicam/GenicamTestSupport.h"
#include "tools/portix/CliError.h"

namespace {

using namespace portixcli;

// Runs the feature functions against a small XML node map whose registers live in a test port's
// memory, so results can be compared with raw register contents. The fixture loads the map and
// seeds registers; a test may then change a register or make reads fail before it builds a tree.
// One path leads from the node map through a FEATURE_INFO tree to text or JSON, the other from a
// typed value through SetFeature down to the port. Broken divides by W-W, which is zero for
// whatever Width holds, so its evaluation has to fail.
const char kNodes[] = R"(
<Category Name="Root"><pFeature>ImageFormat</pFeature><pFeature>Control</pFeature></Category>
<Category Name="ImageFormat"><pFeature>Width</pFeature><pFeature>PixelFormat</pFeature>
  <pFeature>Control</pFeature></Category>
<Category Name="Control"><pFeature>Start</pFeature><pFeature>Vendor</pFeature>
  <pFeature>Reverse</pFeature><pFeature>Gain</pFeature><pFeature>Broken</pFeature>
  </Category>
<Integer Name="Width"><pValue>WidthReg</pValue><Min>16</Min><Max>4096</Max><Inc>4</Inc></Integer>
<IntReg Name="WidthReg"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Enumeration Name="PixelFormat">
  <EnumEntry Name="Mono8"><Value>0x01080001</Value></EnumEntry>
  <EnumEntry Name="Mono16"><Value>0x01100007</Value></EnumEntry>
  <pValue>FormatReg</pValue></Enumeration>
<IntReg Name="FormatReg"><Address>0x104</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Command Name="Start"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="StartReg"><Address>0x108</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<StringReg Name="Vendor"><Address>0x200</Address><Length>8</Length><AccessMode>RO</AccessMode>
  <pPort>Device</pPort></StringReg>
<Boolean Name="Reverse"><pValue>ReverseReg</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>
<IntReg Name="ReverseReg"><Address>0x10C</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Float Name="Gain"><Value>1.5</Value><Min>0</Min><Max>10</Max></Float>
<IntSwissKnife Name="Broken"><pVariable Name="W">WidthReg</pVariable>
  <Formula>W/(W-W)</Formula></IntSwissKnife>
)";

// GoogleTest builds a new fixture for each test, so a register written or a read failure switched
// on in one test does not carry over to the next.
class FeaturesTest : public ::testing::Test {
protected:
    FeaturesTest() : m_map(kNodes) {
        // The integer registers are declared BigEndian, so the seeds are stored in that order too.
        // The seed for 0x104 is the Value of the Mono8 entry.
        m_map.port.SetBE(0x100, 640);
        m_map.port.SetBE(0x104, 0x01080001);
        // Fills four of Vendor's eight bytes; the tree test expects exactly these four characters
        // as the value, with nothing after them.
        for (int i = 0; i < 4; ++i) {
            m_map.port.memory[0x200 + i] = static_cast<uint8_t>("VORN"[i]);
        }
    }

    GenApi::INodeMap& Map() { return *m_map.map._Ptr(); }

    genicamtest::CLoadedMap m_map;
};

// Looks at direct children and does not descend, so a nested feature takes one call per level. The
// pointer refers into the parent's children and is good only while that tree lives; a missing name
// gives null.
const FEATURE_INFO* Child(const FEATURE_INFO& parent, const std::string& name) {
    for (const FEATURE_INFO& child : parent.children) {
        if (child.name == name) {
            return &child;
        }
    }
    return nullptr;
}

TEST_F(FeaturesTest, TreeShowsAccessAndValues) {
    const FEATURE_INFO tree = BuildFeatureTree(Map());
    EXPECT_EQ(tree.name, "Root");
    ASSERT_EQ(tree.children.size(), 2u);
    const FEATURE_INFO& format = tree.children[0];
    EXPECT_EQ(format.type, "Category");
    const FEATURE_INFO* width = Child(format, "Width");
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->access, "RW");
    EXPECT_EQ(width->value, "640");
    // The register holds the number 0x01080001, but an enumeration's value is given as the name of
    // the matching entry.
    EXPECT_EQ(Child(format, "PixelFormat")->value, "Mono8");
    // Control is listed under ImageFormat and under Root: shown in full in both places.
    const FEATURE_INFO* nested = Child(format, "Control");
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->children.size(), 5u);
    EXPECT_EQ(tree.children[1].children.size(), 5u);

    EXPECT_EQ(Child(*nested, "Vendor")->access, "RO");
    EXPECT_EQ(Child(*nested, "Vendor")->value, "VORN");
    // A command stays in the tree although it has nothing to read, which hasValue tells apart from
    // an empty value.
    EXPECT_FALSE(Child(*nested, "Start")->hasValue);
    const FEATURE_INFO* broken = Child(*nested, "Broken");
    EXPECT_FALSE(broken->hasValue);
    EXPECT_FALSE(broken->error.empty()) << "a bad register is reported with the feature";

    const std::string text = FormatFeatureTree(tree);
    // Each level adds two spaces: ImageFormat is indented by two and its first feature by four.
    EXPECT_NE(text.find("\n  ImageFormat\n    Width"), std::string::npos) << text;
    // Type, value and what the value may be.
    EXPECT_NE(text.find("RW  Integer  640  [16..4096 step 4]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("RW  Enumeration  Mono8  {Mono8, Mono16}\n"), std::string::npos) << text;
    // Gain declares no Inc, so its range ends without the step that Width's shows.
    EXPECT_NE(text.find("RW  Float  1.5  [0..10]\n"), std::string::npos) << text;
    // The fixture does not seed ReverseReg at 0x10C; it reads as 0, which is the OffValue, hence
    // false.
    EXPECT_NE(text.find("RW  Boolean  false\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Start"), std::string::npos);
    EXPECT_NE(text.find("(command)"), std::string::npos) << text;
}

TEST_F(FeaturesTest, JsonValuesAreTyped) {
    // Set before the tree is built, so that Reverse reads its OnValue and the JSON has to say
    // true.
    m_map.port.SetBE(0x10C, 1);
    const std::string json = FeatureJson(BuildFeatureTree(Map())).Write(false);
    // Matches Width's whole object, up to the closing brace, so member order counts, and the
    // numbers must stand without quotes.
    EXPECT_NE(json.find(R"({"name":"Width","type":"Integer","access":"RW","visibility":)"
                        R"("Beginner","value":640,"min":16,"max":4096,"increment":4})"),
              std::string::npos)
        << json;
    // The brace right after the value shows that a Boolean gets no min, max or increment.
    EXPECT_NE(json.find(R"("name":"Reverse","type":"Boolean","access":"RW","visibility":)"
                        R"("Beginner","value":true})"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("value":1.5)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("value":"Mono8")"), std::string::npos) << json;
    // A feature that cannot be read has an error member in the place where value would stand.
    EXPECT_NE(json.find(R"("name":"Broken","type":"Integer","access":"RO","visibility":)"
                        R"("Beginner","error":)"),
              std::string::npos)
        << json;
}

TEST_F(FeaturesTest, GetAndSet) {
    EXPECT_EQ(GetFeature(Map(), "Width").value, "640");
    // 320 is accepted because it lies within 16..4096 and on the step: 320 - 16 = 304 = 76 * 4.
    SetFeature(Map(), "Width", "320");
    // Reads the port's memory and not the node, which proves that the write went past the node map
    // to the register.
    EXPECT_EQ(m_map.port.GetBE(0x100), 320u);
    SetFeature(Map(), "PixelFormat", "Mono16");
    EXPECT_EQ(m_map.port.GetBE(0x104), 0x01100007u);
    // Start's CommandValue of 1 goes to StartReg. The capital E matters: the refusal message below
    // spells the word 'execute', so both spellings have to work.
    SetFeature(Map(), "Start", "Execute");
    EXPECT_EQ(m_map.port.GetBE(0x108), 1u);
}

TEST_F(FeaturesTest, RefusedGetsAndSetsSayWhy) {
    // The Width rows fail for different reasons: 5000 is above the maximum of 4096, 321 is off the
    // step (321 - 16 = 305, not a multiple of 4), and 'wide' is no number.
    const struct {
        const char* feature;
        const char* value;  // null: a get
        const char* message;
    } cases[] = {
        {"Height", nullptr, "no feature 'Height' in the camera's description file"},
        {"Start", nullptr, "has no value to read (Command"},
        {"Broken", nullptr, "cannot read feature 'Broken'"},
        {"Height", "1", "no feature 'Height'"},
        {"Vendor", "ACME", "feature 'Vendor' is not writable (access RO)"},
        {"Width", "5000", "cannot set feature 'Width' to '5000'"},
        {"Width", "321", "cannot set feature 'Width' to '321'"},
        {"Width", "wide", "cannot set feature 'Width' to 'wide'"},
        {"PixelFormat", "RGB8", "cannot set feature 'PixelFormat' to 'RGB8'"},
        {"Start", "1", "is a command: run it with the value 'execute'"},
        {"ImageFormat", "1", "feature 'ImageFormat'"},
    };
    // The rows share one map without a reset between them, which lets the check after the loop
    // cover all the writes to Width at once.
    for (const auto& test : cases) {
        try {
            if (test.value == nullptr) {
                GetFeature(Map(), test.feature);
            } else {
                SetFeature(Map(), test.feature, test.value);
            }
            ADD_FAILURE() << test.feature << " did not fail";
        } catch (const CCliError& e) {
            // Compares a part of the message, so a row needs to give only the words that matter to
            // the user.
            EXPECT_NE(std::string(e.what()).find(test.message), std::string::npos)
                << test.feature << ": " << e.what();
        }
    }
    EXPECT_EQ(m_map.port.GetBE(0x100), 640u) << "refused writes leave the register alone";
}

TEST_F(FeaturesTest, PortFailuresBecomeErrorsOfTheFeature) {
    m_map.port.failReads = true;
    // Drops values the nodes may have cached, so that the next read has to go to the failing port.
    Map().InvalidateNodes();
    const FEATURE_INFO tree = BuildFeatureTree(Map());
    const FEATURE_INFO* width = Child(tree.children[0], "Width");
    ASSERT_NE(width, nullptr);
    EXPECT_FALSE(width->hasValue);
    // The port's own failure text must survive into the feature's error, not just the fact that
    // reading failed.
    EXPECT_NE(width->error.find("Failure reading device data"), std::string::npos);
}

// With no Root, the top level consists of the categories that no other category lists. B is listed
// by A and so appears only below it, while X turns up under each category that names it.
TEST(FeatureTreeTest, WithoutRootTheTopCategoriesAreListed) {
    genicamtest::CLoadedMap map(R"(
<Category Name="A"><pFeature>B</pFeature><pFeature>X</pFeature></Category>
<Category Name="B"><pFeature>X</pFeature></Category>
<Category Name="C"><pFeature>X</pFeature></Category>
<Integer Name="X"><Value>3</Value></Integer>)");
    const FEATURE_INFO tree = BuildFeatureTree(*map.map._Ptr());
    ASSERT_EQ(tree.children.size(), 2u);
    EXPECT_EQ(tree.children[0].name, "A");
    EXPECT_EQ(tree.children[1].name, "C");
    // Follows A to B to X; X has a constant Value, so the test needs no register.
    EXPECT_EQ(tree.children[0].children[0].children[0].value, "3");
}

}  // namespace
