// Integer, IntReg, MaskedIntReg and StructReg nodes over an in-memory port: byte order,
// sign, bit fields, ranges from constants, nodes and registers, and address forms.
#include <gtest/gtest.h>

#include "tests/genicam/GenicamTestSupport.h"

using namespace GenApi;
using genicamtest::CLoadedMap;

namespace {

std::string IntReg(const std::string& name, const std::string& address, int length,
                   const std::string& extra = "") {
    return "<IntReg Name=\"" + name + "\"><Address>" + address + "</Address><Length>" +
           std::to_string(length) + "</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>" +
           extra + "</IntReg>";
}

}  // namespace

TEST(IntegerNode, KeptValueWithConstantRange) {
    CLoadedMap m(R"(<Integer Name="Gain"><Value>10</Value><Min>0</Min><Max>100</Max>
                    <Inc>5</Inc><Unit>dB</Unit><Representation>Linear</Representation></Integer>)");
    auto& gain = m.As<IInteger>("Gain");
    EXPECT_EQ(gain.GetValue(), 10);
    EXPECT_EQ(gain.GetMin(), 0);
    EXPECT_EQ(gain.GetMax(), 100);
    EXPECT_EQ(gain.GetInc(), 5);
    EXPECT_EQ(gain.GetUnit(), "dB");
    EXPECT_EQ(gain.GetRepresentation(), Linear);
    gain = 35;
    EXPECT_EQ(gain(), 35);
    EXPECT_EQ(m.port.writes, 0);  // a kept value never reaches the port
    EXPECT_EQ(gain.GetNode()->GetPrincipalInterfaceType(), intfIInteger);
}

TEST(IntegerNode, VerificationRefusesRangeAndIncrement) {
    CLoadedMap m(R"(<Integer Name="Gain"><Value>10</Value><Min>2</Min><Max>100</Max>
                    <Inc>4</Inc></Integer>)");
    auto& gain = m.As<IInteger>("Gain");
    struct CASE {
        int64_t value;
        bool accepted;
    } cases[] = {{2, true},    {6, true},  {98, true},         {0, false},
                 {102, false}, {7, false}, {INT64_MIN, false}, {INT64_MAX, false}};
    for (const CASE& c : cases) {
        if (c.accepted) {
            EXPECT_NO_THROW(gain.SetValue(c.value)) << c.value;
            EXPECT_EQ(gain.GetValue(), c.value);
        } else {
            EXPECT_THROW(gain.SetValue(c.value), GenICam::OutOfRangeException) << c.value;
        }
    }
    // Without verification the value is taken as it is.
    gain.SetValue(7, false);
    EXPECT_EQ(gain.GetValue(), 7);
    EXPECT_THROW(gain.GetValue(true), GenICam::OutOfRangeException);
}

TEST(IntegerNode, RangeFromNodesAndFromPValue) {
    CLoadedMap m(R"(
<Integer Name="Width"><pValue>WidthReg</pValue><pMax>WidthMax</pMax><Inc>8</Inc></Integer>
<Integer Name="WidthMax"><Value>1024</Value></Integer>
<Integer Name="Plain"><pValue>Small</pValue></Integer>
)" + IntReg("WidthReg", "0x10", 4, "<Endianess>BigEndian</Endianess>") +
                 IntReg("Small", "0x20", 1, "<Sign>Signed</Sign>"));
    auto& width = m.As<IInteger>("Width");
    EXPECT_EQ(width.GetMin(), 0);  // from the unsigned register
    EXPECT_EQ(width.GetMax(), 1024);
    m.As<IInteger>("WidthMax").SetValue(512);
    EXPECT_EQ(width.GetMax(), 512);
    EXPECT_THROW(width.SetValue(520), GenICam::OutOfRangeException);
    auto& plain = m.As<IInteger>("Plain");
    EXPECT_EQ(plain.GetMin(), -128);
    EXPECT_EQ(plain.GetMax(), 127);
    EXPECT_EQ(plain.GetInc(), 1);
}

TEST(IntReg, ByteOrderSignAndLength) {
    struct CASE {
        int length;
        const char* endianess;
        const char* sign;
        uint64_t raw;
        int64_t expected;
    } cases[] = {
        {1, "BigEndian", "Unsigned", 0xFF, 255},
        {1, "BigEndian", "Signed", 0xFF, -1},
        {2, "LittleEndian", "Signed", 0x8000, -32768},
        {3, "BigEndian", "Unsigned", 0xABCDEF, 0xABCDEF},
        {4, "BigEndian", "Signed", 0xFFFFFFFE, -2},
        {4, "LittleEndian", "Unsigned", 0x12345678, 0x12345678},
        {8, "BigEndian", "Signed", 0x8000000000000000u, INT64_MIN},
        {8, "LittleEndian", "Unsigned", 0xFFFFFFFFFFFFFFFFu, -1},  // bit pattern
    };
    for (const CASE& c : cases) {
        CLoadedMap m(IntReg(
            "R", "0x40", c.length,
            std::string("<Endianess>") + c.endianess + "</Endianess><Sign>" + c.sign + "</Sign>"));
        bool big = std::string(c.endianess) == "BigEndian";
        big ? m.port.SetBE(0x40, c.raw, c.length) : m.port.SetLE(0x40, c.raw, c.length);
        auto& reg = m.As<IInteger>("R");
        EXPECT_EQ(reg.GetValue(), c.expected) << c.length << c.endianess << c.sign;
        reg.SetValue(c.expected, false);
        uint64_t back = big ? m.port.GetBE(0x40, c.length) : m.port.GetLE(0x40, c.length);
        EXPECT_EQ(back, c.raw);
        EXPECT_EQ(m.port.memory.count(0x40 + c.length), 0u) << "wrote past the register";
    }
}

TEST(IntReg, DefaultsAreLittleEndianUnsignedReadOnly) {
    CLoadedMap m(R"(<IntReg Name="R"><Address>0</Address><Length>2</Length>
                    <pPort>Device</pPort></IntReg>)");
    m.port.SetLE(0, 0xFFFE, 2);
    auto& reg = m.As<IInteger>("R");
    EXPECT_EQ(reg.GetValue(), 0xFFFE);
    EXPECT_EQ(reg.GetNode()->GetAccessMode(), RO);
    EXPECT_THROW(reg.SetValue(1), GenICam::AccessException);
}

TEST(IntReg, RefusesValuesTheRegisterCannotHold) {
    CLoadedMap m(IntReg("U", "0", 2, "<Sign>Unsigned</Sign>") +
                 IntReg("S", "0x10", 1, "<Sign>Signed</Sign>"));
    // Even without verification a value that does not fit is not silently cut.
    EXPECT_THROW(m.As<IInteger>("U").SetValue(0x10000, false), GenICam::OutOfRangeException);
    EXPECT_THROW(m.As<IInteger>("U").SetValue(-1, false), GenICam::OutOfRangeException);
    EXPECT_THROW(m.As<IInteger>("S").SetValue(128, false), GenICam::OutOfRangeException);
    EXPECT_NO_THROW(m.As<IInteger>("S").SetValue(-128, false));
    EXPECT_EQ(m.port.writes, 1);
}

TEST(IntReg, RegisterInterface) {
    CLoadedMap m(IntReg("R", "0x200", 4, "<Endianess>BigEndian</Endianess>"));
    auto& reg = m.As<IRegister>("R");
    EXPECT_EQ(reg.GetAddress(), 0x200);
    EXPECT_EQ(reg.GetLength(), 4);
    const uint8_t bytes[4] = {0, 0, 1, 2};
    reg.Set(bytes, 4);
    EXPECT_EQ(m.As<IInteger>("R").GetValue(), 0x102);
    uint8_t back[4] = {};
    reg.Get(back, 4);
    EXPECT_EQ(back[3], 2);
    EXPECT_THROW(reg.Get(back, 3), GenICam::InvalidArgumentException);
}

TEST(MaskedIntReg, BitNumberingFollowsByteOrder) {
    // The same field (bits 8..15 of the register value) described for both byte orders.
    CLoadedMap m(R"(
<MaskedIntReg Name="Big"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess><LSB>23</LSB><MSB>16</MSB></MaskedIntReg>
<MaskedIntReg Name="Little"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>LittleEndian</Endianess><LSB>8</LSB><MSB>15</MSB></MaskedIntReg>
<MaskedIntReg Name="TopBit"><Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess><Bit>0</Bit></MaskedIntReg>
)");
    m.port.SetBE(0, 0x11223344);
    m.port.SetLE(0x10, 0x11223344);
    m.port.SetBE(0x20, 0x80000000);
    EXPECT_EQ(m.As<IInteger>("Big").GetValue(), 0x33);
    EXPECT_EQ(m.As<IInteger>("Little").GetValue(), 0x33);
    EXPECT_EQ(m.As<IInteger>("TopBit").GetValue(), 1);
    EXPECT_EQ(m.As<IInteger>("Big").GetMax(), 255);

    // Writing changes only the field.
    m.As<IInteger>("Big").SetValue(0xAB);
    EXPECT_EQ(m.port.GetBE(0), 0x1122AB44u);
    m.As<IInteger>("Little").SetValue(0xCD);
    EXPECT_EQ(m.port.GetLE(0x10), 0x1122CD44u);
    m.As<IInteger>("TopBit").SetValue(0);
    EXPECT_EQ(m.port.GetBE(0x20), 0u);
    EXPECT_THROW(m.As<IInteger>("Big").SetValue(256), GenICam::OutOfRangeException);
}

TEST(MaskedIntReg, SignedField) {
    CLoadedMap m(R"(
<MaskedIntReg Name="F"><Address>0</Address><Length>2</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><LSB>4</LSB><MSB>7</MSB><Sign>Signed</Sign></MaskedIntReg>)");
    m.port.SetLE(0, 0x00F0, 2);
    auto& field = m.As<IInteger>("F");
    EXPECT_EQ(field.GetValue(), -1);
    EXPECT_EQ(field.GetMin(), -8);
    EXPECT_EQ(field.GetMax(), 7);
    field.SetValue(-8);
    EXPECT_EQ(m.port.GetLE(0, 2), 0x0080u);
    EXPECT_THROW(field.SetValue(8), GenICam::OutOfRangeException);
}

TEST(StructReg, EntriesShareTheRegister) {
    CLoadedMap m(R"(
<StructReg Comment="Control">
  <Address>0x300</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess>
  <StructEntry Name="Enable"><Bit>31</Bit></StructEntry>
  <StructEntry Name="Mode"><LSB>30</LSB><MSB>28</MSB><AccessMode>RO</AccessMode></StructEntry>
</StructReg>)");
    // Big-endian bit numbers count from the most significant bit: bit 31 is the lowest.
    m.port.SetBE(0x300, 0x0000000A);
    EXPECT_EQ(m.As<IInteger>("Enable").GetValue(), 0);
    EXPECT_EQ(m.As<IInteger>("Mode").GetValue(), 5);
    m.As<IInteger>("Enable").SetValue(1);
    EXPECT_EQ(m.port.GetBE(0x300), 0x0000000Bu);
    EXPECT_EQ(m.Node("Mode")->GetAccessMode(), RO);
}

TEST(RegisterAddress, SumsAddressPAddressAndIndex) {
    CLoadedMap m(R"(
<Integer Name="Base"><Value>0x1000</Value></Integer>
<Integer Name="Selector"><Value>0</Value><pSelected>Gain</pSelected></Integer>
<IntReg Name="Gain"><Address>0x10</Address><pAddress>Base</pAddress>
  <pIndex Offset="4">Selector</pIndex><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="Lut"><Address>0x2000</Address><pIndex>Selector</pIndex><Length>2</Length>
  <pPort>Device</pPort></IntReg>
)");
    for (int i = 0; i < 4; ++i) {
        m.port.SetBE(0x1010 + 4 * i, 100 + i);
        m.port.SetLE(0x2000 + 2 * i, 7 * i, 2);  // default stride: the register length
    }
    auto& selector = m.As<IInteger>("Selector");
    auto& gain = m.As<IInteger>("Gain");
    for (int i = 0; i < 4; ++i) {
        selector.SetValue(i);
        EXPECT_EQ(gain.GetValue(), 100 + i);
        EXPECT_EQ(m.As<IRegister>("Gain").GetAddress(), 0x1010 + 4 * i);
        EXPECT_EQ(m.As<IInteger>("Lut").GetValue(), 7 * i);
    }
    selector.SetValue(2);
    gain.SetValue(5);
    EXPECT_EQ(m.port.GetBE(0x1018), 5u);
    EXPECT_EQ(m.port.GetBE(0x1010), 100u);

    auto* sel = dynamic_cast<ISelector*>(m.Node("Selector"));
    ASSERT_NE(sel, nullptr);
    EXPECT_TRUE(sel->IsSelector());
    value_vector selected;
    sel->GetSelectedFeatures(selected);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0]->GetNode()->GetName(), "Gain");
    value_vector selecting;
    dynamic_cast<ISelector*>(m.Node("Gain"))->GetSelectingFeatures(selecting);
    ASSERT_EQ(selecting.size(), 1u);
    EXPECT_EQ(selecting[0]->GetNode()->GetName(), "Selector");
}

TEST(RegisterAddress, OverflowIsRefused) {
    CLoadedMap m(R"(
<Integer Name="Index"><Value>0</Value></Integer>
<IntReg Name="R"><Address>0x7FFFFFFFFFFFFFF0</Address><pIndex Offset="0x100">Index</pIndex>
  <Length>4</Length><pPort>Device</pPort></IntReg>)");
    EXPECT_NO_THROW(m.As<IInteger>("R").GetValue());
    m.As<IInteger>("Index").SetValue(1);
    EXPECT_THROW(m.As<IInteger>("R").GetValue(), GenICam::OutOfRangeException);
    m.As<IInteger>("Index").SetValue(INT64_MAX);
    EXPECT_THROW(m.As<IInteger>("R").GetValue(), GenICam::OutOfRangeException);
}

TEST(PortNode, RawAccessAndConnection) {
    GenApi::CNodeMapRef map;
    map._LoadXMLFromString(
        genicamtest::Document("<Port Name=\"Other\"/>" +
                              std::string(R"(<IntReg Name="R"><Address>4</Address><Length>4</Length>
                       <pPort>Other</pPort></IntReg>)")));
    auto* port = dynamic_cast<IPort*>(map._GetNode("Other"));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(map._GetNode("Other")->GetPrincipalInterfaceType(), intfIPort);
    // Not connected: nothing behind it is available and reading says why.
    EXPECT_EQ(map._GetNode("R")->GetAccessMode(), NA);
    try {
        uint8_t byte;
        port->Read(&byte, 0, 1);
        FAIL() << "read through an unconnected port";
    } catch (const GenICam::GenericException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find("Other"), std::string::npos);
    }
    EXPECT_THROW(map._Connect(nullptr, "Missing"), GenICam::LogicalErrorException);
    EXPECT_THROW(map._Connect(nullptr, "R"), GenICam::LogicalErrorException);  // not a port

    genicamtest::CMemoryPort memory;
    map._Connect(&memory, "Other");
    const uint8_t bytes[] = {1, 2, 3, 4};
    port->Write(bytes, 4, 4);
    EXPECT_EQ(memory.GetLE(4), 0x04030201u);
    EXPECT_EQ(CIntegerPtr(map._GetNode("R"))->GetValue(), 0x04030201);
    memory.mode = RO;
    EXPECT_EQ(map._GetNode("R")->GetAccessMode(), RO);
}
