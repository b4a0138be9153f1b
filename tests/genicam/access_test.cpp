// Access modes: imposed modes, pIsImplemented / pIsAvailable / pIsLocked, locking by
// writing the feature that others name, and the errors of reading and writing against them.
#include <gtest/gtest.h>

#include "tests/genicam/GenicamTestSupport.h"

using namespace GenApi;
using genicamtest::CLoadedMap;

namespace {

const char* kFeatures = R"(
<Integer Name="TLParamsLocked"><Value>0</Value><Min>0</Min><Max>1</Max></Integer>
<Integer Name="Width"><pValue>WidthReg</pValue><pIsLocked>TLParamsLocked</pIsLocked></Integer>
<Enumeration Name="PixelFormat"><EnumEntry Name="Mono8"><Value>1</Value></EnumEntry>
  <Value>1</Value><pIsLocked>TLParamsLocked</pIsLocked></Enumeration>
<Boolean Name="HasGain"><Value>0</Value></Boolean>
<Integer Name="Gain"><Value>0</Value><pIsAvailable>HasGain</pIsAvailable></Integer>
<Integer Name="ColorOnly"><Value>0</Value><pIsImplemented>IsColor</pIsImplemented></Integer>
<Integer Name="IsColor"><Value>0</Value></Integer>
<Integer Name="Shown"><Value>3</Value><ImposedAccessMode>RO</ImposedAccessMode></Integer>
<Integer Name="ShownReg"><pValue>WidthReg</pValue><ImposedAccessMode>RO</ImposedAccessMode></Integer>
<IntReg Name="WidthReg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort></IntReg>
<IntReg Name="SensorWidth"><Address>4</Address><Length>4</Length><AccessMode>RO</AccessMode>
  <pPort>Device</pPort></IntReg>
<IntReg Name="Trigger"><Address>8</Address><Length>4</Length><AccessMode>WO</AccessMode>
  <pPort>Device</pPort></IntReg>
<Integer Name="Locked"><pValue>Trigger</pValue><ImposedAccessMode>RO</ImposedAccessMode></Integer>
)";

}  // namespace

TEST(Access, ModesFromRegistersImposedAndConditions) {
    CLoadedMap m(kFeatures);
    struct CASE {
        const char* name;
        EAccessMode mode;
    } cases[] = {{"Width", RW},    {"SensorWidth", RO}, {"Trigger", WO},
                 {"Gain", NA},     {"ColorOnly", NI},   {"Shown", RO},
                 {"ShownReg", RO}, {"Locked", NA},      {"Device", RW}};
    for (const CASE& c : cases) {
        EXPECT_EQ(m.Node(c.name)->GetAccessMode(), c.mode) << c.name;
    }
    EXPECT_TRUE(IsReadable(m.Node("SensorWidth")));
    EXPECT_FALSE(IsWritable(m.Node("SensorWidth")));
    EXPECT_FALSE(IsAvailable(m.Node("Gain")));
    EXPECT_FALSE(IsImplemented(m.Node("ColorOnly")));
    EXPECT_FALSE(IsReadable(static_cast<INode*>(nullptr)));

    m.As<IBoolean>("HasGain").SetValue(true);
    EXPECT_EQ(m.Node("Gain")->GetAccessMode(), RW);
    m.As<IInteger>("IsColor").SetValue(1);
    EXPECT_EQ(m.Node("ColorOnly")->GetAccessMode(), RW);
    m.port.mode = RO;  // the program's port reports read-only
    EXPECT_EQ(m.Node("Width")->GetAccessMode(), RO);
}

TEST(Access, ReadingAndWritingAgainstTheModeRaise) {
    CLoadedMap m(kFeatures);
    struct CASE {
        const char* name;
        bool canRead;
        bool canWrite;
    } cases[] = {{"SensorWidth", true, false},
                 {"Trigger", false, true},
                 {"Gain", false, false},
                 {"ColorOnly", false, false},
                 {"Shown", true, false}};
    for (const CASE& c : cases) {
        auto& node = m.As<IInteger>(c.name);
        if (c.canRead) {
            EXPECT_NO_THROW(node.GetValue()) << c.name;
        } else {
            EXPECT_THROW(node.GetValue(), GenICam::AccessException) << c.name;
        }
        if (c.canWrite) {
            EXPECT_NO_THROW(node.SetValue(1)) << c.name;
        } else {
            EXPECT_THROW(node.SetValue(1), GenICam::AccessException) << c.name;
            EXPECT_THROW(node.SetValue(1, false), GenICam::AccessException) << c.name;
            EXPECT_THROW(node.FromString("1"), GenICam::AccessException) << c.name;
        }
    }
    try {
        m.As<IInteger>("Gain").GetValue();
    } catch (const GenICam::AccessException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find("'Gain'"), std::string::npos);
        EXPECT_NE(std::string(e.GetDescription()).find("NA"), std::string::npos);
    }
    EXPECT_EQ(m.port.writes, 1);  // only the write-only register was written
}

TEST(Access, WritingTheLockFeatureLocksAndUnlocks) {
    CLoadedMap m(kFeatures);
    auto& lock = m.As<IInteger>("TLParamsLocked");
    auto& width = m.As<IInteger>("Width");
    width.SetValue(640);
    lock.SetValue(1);
    EXPECT_EQ(m.Node("Width")->GetAccessMode(), RO);
    EXPECT_EQ(m.Node("PixelFormat")->GetAccessMode(), RO);
    EXPECT_THROW(width.SetValue(800), GenICam::AccessException);
    EXPECT_THROW(m.As<IEnumeration>("PixelFormat").FromString("Mono8"), GenICam::AccessException);
    EXPECT_EQ(width.GetValue(), 640);  // locked features stay readable
    lock.SetValue(0);
    EXPECT_EQ(m.Node("Width")->GetAccessMode(), RW);
    width.SetValue(800);
    EXPECT_EQ(m.port.GetLE(0), 800u);
}

TEST(Access, RegisterBehindConditionIsNotReadUntilAvailable) {
    CLoadedMap m(R"(
<Integer Name="Opt"><pValue>OptReg</pValue><pIsAvailable>OptPresent</pIsAvailable></Integer>
<MaskedIntReg Name="OptPresent"><Address>0x10</Address><Length>4</Length><pPort>Device</pPort>
  <Bit>3</Bit></MaskedIntReg>
<IntReg Name="OptReg"><Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort></IntReg>)");
    EXPECT_THROW(m.As<IInteger>("Opt").GetValue(), GenICam::AccessException);
    EXPECT_EQ(m.port.reads, 1);  // the capability bit only
    m.port.SetLE(0x10, 0x8);
    m.map._InvalidateNodes();
    EXPECT_EQ(m.As<IInteger>("Opt").GetValue(), 0);
}
