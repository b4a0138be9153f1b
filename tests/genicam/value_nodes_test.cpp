// Float, FloatReg, Converter, IntConverter, Boolean, Enumeration, Command, String,
// StringReg, Register and Category nodes: reading, writing, text conversion, verification.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "tests/genicam/GenicamTestSupport.h"

using namespace GenApi;
using genicamtest::CLoadedMap;

TEST(FloatNode, KeptValueRangeAndText) {
    CLoadedMap m(R"(<Float Name="Exposure"><Value>1000.5</Value><Min>10</Min><Max>1e6</Max>
      <Unit>us</Unit><DisplayNotation>Fixed</DisplayNotation><DisplayPrecision>2</DisplayPrecision>
    </Float>
    <Float Name="Stepped"><Value>0</Value><Inc>0.25</Inc></Float>)");
    auto& exposure = m.As<IFloat>("Exposure");
    EXPECT_DOUBLE_EQ(exposure.GetValue(), 1000.5);
    EXPECT_DOUBLE_EQ(exposure.GetMin(), 10);
    EXPECT_DOUBLE_EQ(exposure.GetMax(), 1e6);
    EXPECT_EQ(exposure.GetUnit(), "us");
    EXPECT_EQ(exposure.GetDisplayNotation(), fnFixed);
    EXPECT_EQ(exposure.GetDisplayPrecision(), 2);
    EXPECT_FALSE(exposure.HasInc());
    EXPECT_THROW(exposure.GetInc(), GenICam::LogicalErrorException);
    EXPECT_TRUE(m.As<IFloat>("Stepped").HasInc());
    EXPECT_DOUBLE_EQ(m.As<IFloat>("Stepped").GetInc(), 0.25);

    exposure.FromString("2500.125");
    EXPECT_EQ(exposure.ToString(), "2500.125");
    EXPECT_THROW(exposure.SetValue(5), GenICam::OutOfRangeException);
    EXPECT_THROW(exposure.SetValue(NAN), GenICam::OutOfRangeException);
    EXPECT_THROW(exposure.FromString("fast"), GenICam::InvalidArgumentException);
    // Text goes through without the locale: a comma is no decimal point.
    EXPECT_THROW(exposure.FromString("12,5"), GenICam::InvalidArgumentException);
}

TEST(FloatReg, BothWidthsAndByteOrders) {
    CLoadedMap m(R"(
<FloatReg Name="F4"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
<FloatReg Name="F8"><Address>8</Address><Length>8</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort></FloatReg>)");
    m.port.SetBE(0, 0x3FC00000);  // 1.5f
    EXPECT_DOUBLE_EQ(m.As<IFloat>("F4").GetValue(), 1.5);
    m.As<IFloat>("F4").SetValue(-2.0);
    EXPECT_EQ(m.port.GetBE(0), 0xC0000000u);
    EXPECT_DOUBLE_EQ(m.As<IFloat>("F4").GetMax(), FLT_MAX);
    EXPECT_THROW(m.As<IFloat>("F4").SetValue(1e300, false), GenICam::OutOfRangeException);

    m.As<IFloat>("F8").SetValue(0.1);
    EXPECT_EQ(m.port.GetLE(8, 8), 0x3FB999999999999Au);
    EXPECT_DOUBLE_EQ(m.As<IFloat>("F8").GetValue(), 0.1);
}

TEST(Converter, TranslatesBothWaysAndConvertsTheRange) {
    // Gain in dB stored as a raw register value: raw = dB * 10 + 100.
    CLoadedMap m(R"(
<Converter Name="GainDb"><pVariable Name="OFF">Offset</pVariable>
  <FormulaTo>FROM*10+OFF</FormulaTo><FormulaFrom>(TO-OFF)/10</FormulaFrom>
  <pValue>GainRaw</pValue><Slope>Increasing</Slope></Converter>
<Integer Name="Offset"><Value>100</Value></Integer>
<Integer Name="GainRaw"><pValue>GainReg</pValue><Min>0</Min><Max>400</Max></Integer>
<IntReg Name="GainReg"><Address>0x40</Address><Length>2</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<IntConverter Name="Inverse"><FormulaTo>1000-FROM</FormulaTo><FormulaFrom>1000-TO</FormulaFrom>
  <pValue>GainRaw</pValue><Slope>Decreasing</Slope></IntConverter>
<Converter Name="Auto"><FormulaTo>0-FROM</FormulaTo><FormulaFrom>0-TO</FormulaFrom>
  <pValue>GainRaw</pValue></Converter>
)");
    m.port.SetBE(0x40, 250, 2);
    auto& gain = m.As<IFloat>("GainDb");
    EXPECT_DOUBLE_EQ(gain.GetValue(), 15.0);
    EXPECT_DOUBLE_EQ(gain.GetMin(), -10.0);
    EXPECT_DOUBLE_EQ(gain.GetMax(), 30.0);
    gain.SetValue(2.5);
    EXPECT_EQ(m.port.GetBE(0x40, 2), 125u);
    EXPECT_THROW(gain.SetValue(31), GenICam::OutOfRangeException);
    EXPECT_EQ(m.Node("GainDb")->GetAccessMode(), RW);

    auto& inverse = m.As<IInteger>("Inverse");
    EXPECT_EQ(inverse.GetValue(), 875);
    EXPECT_EQ(inverse.GetMin(), 600);  // decreasing: the ends swap
    EXPECT_EQ(inverse.GetMax(), 1000);
    inverse.SetValue(700);
    EXPECT_EQ(m.port.GetBE(0x40, 2), 300u);
    EXPECT_DOUBLE_EQ(m.As<IFloat>("Auto").GetMin(), -400);
    EXPECT_DOUBLE_EQ(m.As<IFloat>("Auto").GetMax(), 0);
}

TEST(BooleanNode, OnOffValuesAndText) {
    CLoadedMap m(R"(
<Boolean Name="Reverse"><pValue>ReverseBit</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>
<MaskedIntReg Name="ReverseBit"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess><Bit>31</Bit></MaskedIntReg>
<Boolean Name="Odd"><pValue>Mode</pValue><OnValue>3</OnValue><OffValue>7</OffValue></Boolean>
<Integer Name="Mode"><Value>7</Value></Integer>)");
    auto& reverse = m.As<IBoolean>("Reverse");
    EXPECT_FALSE(reverse.GetValue());
    reverse = true;
    EXPECT_EQ(m.port.GetBE(0), 1u);
    EXPECT_EQ(reverse.ToString(), "1");
    reverse.FromString("FALSE");
    EXPECT_EQ(reverse.ToString(), "0");
    reverse.FromString("true");
    EXPECT_TRUE(reverse());
    EXPECT_THROW(reverse.FromString("yes"), GenICam::InvalidArgumentException);

    auto& odd = m.As<IBoolean>("Odd");
    EXPECT_FALSE(odd.GetValue());
    odd.SetValue(true);
    EXPECT_EQ(m.As<IInteger>("Mode").GetValue(), 3);
    m.As<IInteger>("Mode").SetValue(5);
    EXPECT_THROW(odd.GetValue(), GenICam::OutOfRangeException);
}

TEST(Enumeration, EntriesSymbolsAndVerification) {
    CLoadedMap m(R"(
<Enumeration Name="PixelFormat" NameSpace="Standard">
  <EnumEntry Name="Mono8" NameSpace="Standard"><Value>0x01080001</Value></EnumEntry>
  <EnumEntry Name="Mono16"><Value>0x01100007</Value><pIsAvailable>HighDepth</pIsAvailable></EnumEntry>
  <EnumEntry Name="BayerRG8"><Value>0x01080009</Value><pIsImplemented>IsColor</pIsImplemented></EnumEntry>
  <pValue>PixelFormatReg</pValue>
</Enumeration>
<IntReg Name="PixelFormatReg"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Integer Name="HighDepth"><Value>0</Value></Integer>
<Integer Name="IsColor"><Value>0</Value></Integer>)");
    m.port.SetBE(0x100, 0x01080001);
    auto& format = m.As<IEnumeration>("PixelFormat");
    EXPECT_EQ(format.ToString(), "Mono8");
    EXPECT_EQ(format.GetIntValue(), 0x01080001);
    ASSERT_NE(format.GetCurrentEntry(), nullptr);
    EXPECT_EQ(format.GetCurrentEntry()->GetSymbolic(), "Mono8");

    node_vector entries;
    format.GetEntries(entries);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->GetName(), "EnumEntry_PixelFormat_Mono8");
    EXPECT_EQ(entries[0]->GetName(true), "Std::EnumEntry_PixelFormat_Mono8");
    EXPECT_EQ(entries[1]->GetPrincipalInterfaceType(), intfIEnumEntry);
    EXPECT_EQ(dynamic_cast<IEnumEntry*>(entries[2])->GetValue(), 0x01080009);
    EXPECT_EQ(entries[1]->GetAccessMode(), NA);
    EXPECT_EQ(entries[2]->GetAccessMode(), NI);

    StringList_t symbolics;
    format.GetSymbolics(symbolics);
    EXPECT_EQ(symbolics, StringList_t{"Mono8"});  // only the entries available now
    EXPECT_THROW(format.FromString("Mono16"), GenICam::AccessException);
    m.As<IInteger>("HighDepth").SetValue(1);
    format.FromString("Mono16");
    EXPECT_EQ(m.port.GetBE(0x100), 0x01100007u);
    EXPECT_THROW(format.FromString("Mono9"), GenICam::InvalidArgumentException);
    EXPECT_THROW(format.SetIntValue(42), GenICam::OutOfRangeException);
    format.SetIntValue(0x01080001);
    EXPECT_EQ(format.GetEntryByName("Mono16")->GetValue(), 0x01100007);
    EXPECT_EQ(format.GetEntryByName("Nothing"), nullptr);
    EXPECT_EQ(format.GetEntry(0x01100007)->GetSymbolic(), "Mono16");

    // A register value that matches no entry.
    m.port.SetBE(0x100, 42);
    m.map._InvalidateNodes();
    EXPECT_EQ(format.GetCurrentEntry(), nullptr);
    EXPECT_THROW(format.ToString(), GenICam::OutOfRangeException);
    EXPECT_THROW(format.GetIntValue(true), GenICam::OutOfRangeException);
    EXPECT_EQ(format.GetIntValue(), 42);
}

TEST(Command, ExecuteAndIsDone) {
    CLoadedMap m(R"(
<Command Name="AcquisitionStart"><pValue>AcqReg</pValue><CommandValue>1</CommandValue></Command>
<Command Name="Reset"><pValue>ResetReg</pValue><CommandValue>0xDEAD</CommandValue></Command>
<IntReg Name="AcqReg"><Address>0x600</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="ResetReg"><Address>0x700</Address><Length>4</Length><AccessMode>WO</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>)");
    auto& start = m.As<ICommand>("AcquisitionStart");
    start.Execute();
    EXPECT_EQ(m.port.GetBE(0x600), 1u);
    EXPECT_FALSE(start.IsDone());
    m.port.SetBE(0x600, 0);  // the device clears the register when done
    EXPECT_TRUE(start.IsDone());
    start();
    EXPECT_FALSE(start.IsDone());

    auto& reset = m.As<ICommand>("Reset");
    EXPECT_EQ(m.Node("Reset")->GetAccessMode(), WO);
    reset.Execute();
    EXPECT_EQ(m.port.GetBE(0x700), 0xDEADu);
    EXPECT_TRUE(reset.IsDone());  // write-only: nothing to ask
    EXPECT_THROW(reset.ToString(), GenICam::LogicalErrorException);
}

TEST(Strings, KeptAndRegisterStrings) {
    CLoadedMap m(R"(
<String Name="Label"><Value>camera one</Value></String>
<StringReg Name="DeviceUserID"><Address>0xE8</Address><Length>16</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort></StringReg>
<String Name="Alias"><pValue>DeviceUserID</pValue></String>)");
    auto& label = m.As<IString>("Label");
    EXPECT_EQ(label.GetValue(), "camera one");
    label = "renamed";
    EXPECT_EQ(label(), "renamed");

    auto& user = m.As<IString>("DeviceUserID");
    EXPECT_EQ(user.GetMaxLength(), 16);
    EXPECT_EQ(user.GetValue(), "");
    user.SetValue("left");
    EXPECT_EQ(m.port.memory.at(0xE8), 'l');
    EXPECT_EQ(m.port.memory.at(0xE8 + 4), 0);  // padded with NULs
    EXPECT_EQ(user.GetValue(), "left");
    user.SetValue(std::string(16, 'x'));  // fills the register without a NUL
    EXPECT_EQ(user.GetValue(), std::string(16, 'x'));
    EXPECT_THROW(user.SetValue(std::string(17, 'x')), GenICam::OutOfRangeException);
    EXPECT_EQ(m.port.memory.count(0xE8 + 16), 0u);

    auto& alias = m.As<IString>("Alias");
    alias.FromString("via alias");
    EXPECT_EQ(user.ToString(), "via alias");
    EXPECT_EQ(alias.GetMaxLength(), 16);
}

TEST(RegisterNode, RawBytesAndHexText) {
    CLoadedMap m(R"(<Register Name="Lut"><Address>0x8000</Address><Length>4</Length>
      <AccessMode>RW</AccessMode><pPort>Device</pPort></Register>)");
    auto& lut = m.As<IRegister>("Lut");
    EXPECT_EQ(m.Node("Lut")->GetPrincipalInterfaceType(), intfIRegister);
    const uint8_t bytes[] = {0xDE, 0xAD, 0xBE, 0xEF};
    lut.Set(bytes, 4);
    EXPECT_EQ(lut.ToString(), "0xDEADBEEF");
    lut.FromString("0x01020304");
    EXPECT_EQ(m.port.GetBE(0x8000), 0x01020304u);
    EXPECT_THROW(lut.FromString("0x0102"), GenICam::InvalidArgumentException);
    EXPECT_THROW(lut.FromString("0x0102030G"), GenICam::InvalidArgumentException);
}

TEST(Category, FeaturesInOrder) {
    CLoadedMap m(R"(
<Category Name="Root"><pFeature>ImageFormat</pFeature><pFeature>Device</pFeature>
  <pFeature>Gain</pFeature></Category>
<Category Name="ImageFormat"><ToolTip>Image format controls</ToolTip><pFeature>Gain</pFeature></Category>
<Integer Name="Gain"><Value>1</Value></Integer>)");
    auto& root = m.As<ICategory>("Root");
    value_vector features;
    root.GetFeatures(features);
    ASSERT_EQ(features.size(), 2u);  // the Port node offers no value
    EXPECT_EQ(features[0]->GetNode()->GetName(), "ImageFormat");
    EXPECT_EQ(features[1]->GetNode()->GetName(), "Gain");
    EXPECT_EQ(m.Node("ImageFormat")->GetPrincipalInterfaceType(), intfICategory);
    EXPECT_EQ(m.Node("ImageFormat")->GetToolTip(), "Image format controls");
    EXPECT_EQ(root.ToString(), "");
}

TEST(NodeMap, NodesInDocumentOrderWithTheirDescriptions) {
    CLoadedMap m(R"(
<Group Comment="Controls">
  <Integer Name="First"><ToolTip>short</ToolTip><Description>longer text</Description>
    <DisplayName>The First</DisplayName><Visibility>Expert</Visibility><Value>1</Value></Integer>
  <Group Comment="Nested"><Float Name="Second"><Value>2</Value></Float></Group>
</Group>
<Enumeration Name="Third"><EnumEntry Name="A"><Value>0</Value></EnumEntry><Value>0</Value></Enumeration>
<Node Name="Plain"><Extension><Anything>ignored</Anything></Extension></Node>
<ConfRom Name="Legacy"><Unit>0</Unit></ConfRom>)");
    node_vector nodes;
    m.map._GetNodes(nodes);
    std::vector<std::string> names;
    for (INode* node : nodes) {
        names.push_back(node->GetName());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Device", "First", "Second", "Third",
                                               "EnumEntry_Third_A", "Plain"}));
    INode* first = m.Node("First");
    EXPECT_EQ(first->GetToolTip(), "short");
    EXPECT_EQ(first->GetDescription(), "longer text");
    EXPECT_EQ(first->GetDisplayName(), "The First");
    EXPECT_EQ(first->GetVisibility(), Expert);
    EXPECT_EQ(m.Node("Second")->GetDisplayName(), "Second");
    EXPECT_EQ(m.Node("Second")->GetVisibility(), Beginner);
    EXPECT_EQ(m.Node("Plain")->GetPrincipalInterfaceType(), intfIBase);
    EXPECT_EQ(first->GetNodeMap()->GetDeviceName(), "Device");
    EXPECT_EQ(m.map._GetNode("Legacy"), nullptr);
    EXPECT_EQ(m.map._GetNode("Missing"), nullptr);

    CNodeMapRef empty("Other");
    EXPECT_EQ(empty._GetNode("First"), nullptr);
    EXPECT_THROW(empty._Ptr(), GenICam::LogicalErrorException);
}

TEST(Pointers, TypedViewsOfNodes) {
    CLoadedMap m(R"(<Integer Name="Width"><Value>640</Value></Integer>)");
    CIntegerPtr width = m.map._GetNode("Width");
    ASSERT_TRUE(width.IsValid());
    EXPECT_EQ(width->GetValue(), 640);
    CFloatPtr notFloat = m.map._GetNode("Width");
    EXPECT_FALSE(notFloat);
    EXPECT_THROW(notFloat->GetValue(), GenICam::LogicalErrorException);
    CValuePtr value = m.map._GetNode("Width");
    EXPECT_EQ(value->ToString(), "640");
    value->FromString("0x20");
    EXPECT_EQ(width->GetValue(), 32);
    EXPECT_THROW(value->FromString("12 px"), GenICam::InvalidArgumentException);
}
