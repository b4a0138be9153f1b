// The register cache: each register is read once until something makes it stale, by
// caching mode, pInvalidator, selectors, overlapping writes and explicit invalidation.
#include <gtest/gtest.h>

#include "tests/genicam/GenicamTestSupport.h"

using namespace GenApi;
using genicamtest::CLoadedMap;

namespace {

std::string Reg(const std::string& name, int address, const std::string& cachable,
                const std::string& extra = "") {
    return "<IntReg Name=\"" + name + "\"><Address>" + std::to_string(address) +
           "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>"
           "<Endianess>BigEndian</Endianess><Cachable>" +
           cachable + "</Cachable>" + extra + "</IntReg>";
}

}  // namespace

TEST(Caching, ModesDecideWhenThePortIsAsked) {
    CLoadedMap m(Reg("Through", 0x00, "WriteThrough") + Reg("Around", 0x10, "WriteAround") +
                 Reg("Never", 0x20, "NoCache"));
    m.port.SetBE(0x00, 1);
    m.port.SetBE(0x10, 2);
    m.port.SetBE(0x20, 3);
    struct CASE {
        const char* name;
        int readsForTwoGets;
        int readsForGetAfterSet;
        ECachingMode mode;
    } cases[] = {
        {"Through", 1, 0, WriteThrough}, {"Around", 1, 1, WriteAround}, {"Never", 2, 1, NoCache}};
    for (const CASE& c : cases) {
        auto& reg = m.As<IInteger>(c.name);
        int before = m.port.reads;
        reg.GetValue();
        reg.GetValue();
        EXPECT_EQ(m.port.reads - before, c.readsForTwoGets) << c.name;
        reg.SetValue(40);
        before = m.port.reads;
        EXPECT_EQ(reg.GetValue(), 40) << c.name;
        EXPECT_EQ(m.port.reads - before, c.readsForGetAfterSet) << c.name;
        EXPECT_EQ(m.Node(c.name)->GetCachingMode(), c.mode);
    }
}

TEST(Caching, CachedValueHidesDeviceChangesUntilInvalidated) {
    CLoadedMap m(R"(<Integer Name="Temp"><pValue>TempReg</pValue></Integer>)" +
                 Reg("TempReg", 0x30, "WriteThrough"));
    m.port.SetBE(0x30, 20);
    auto& temp = m.As<IInteger>("Temp");
    EXPECT_EQ(temp.GetValue(), 20);
    m.port.SetBE(0x30, 21);
    EXPECT_EQ(temp.GetValue(), 20);
    EXPECT_EQ(temp.GetValue(false, true), 21);  // IgnoreCache asks the device
    m.port.SetBE(0x30, 22);
    m.Node("Temp")->InvalidateNode();  // reaches the register below
    EXPECT_EQ(temp.GetValue(), 22);
    m.port.SetBE(0x30, 23);
    m.map._InvalidateNodes();
    EXPECT_EQ(temp.GetValue(), 23);
}

TEST(Caching, InvalidatorFiresWhenItsNodeChanges) {
    // Writing Binning changes what the device reports as WidthMax.
    CLoadedMap m(R"(
<Integer Name="Binning"><pValue>BinningReg</pValue></Integer>
<Integer Name="WidthMax"><pValue>WidthMaxReg</pValue></Integer>
<IntSwissKnife Name="Half"><pVariable Name="B">BinningReg</pVariable><Formula>B*2</Formula></IntSwissKnife>
<Integer Name="Other"><pValue>OtherReg</pValue></Integer>)" +
                 Reg("BinningReg", 0x40, "WriteThrough") +
                 Reg("WidthMaxReg", 0x44, "WriteThrough", "<pInvalidator>Binning</pInvalidator>") +
                 Reg("OtherReg", 0x48, "WriteThrough", "<pInvalidator>Half</pInvalidator>"));
    m.port.SetBE(0x40, 1);
    m.port.SetBE(0x44, 1000);
    m.port.SetBE(0x48, 7);
    EXPECT_EQ(m.As<IInteger>("WidthMax").GetValue(), 1000);
    EXPECT_EQ(m.As<IInteger>("Other").GetValue(), 7);
    m.port.SetBE(0x44, 500);  // what the device will report after the binning change
    m.port.SetBE(0x48, 8);
    EXPECT_EQ(m.As<IInteger>("WidthMax").GetValue(), 1000);  // still cached
    m.As<IInteger>("Binning").SetValue(2);
    EXPECT_EQ(m.As<IInteger>("WidthMax").GetValue(), 500);
    // OtherReg names Half, which is computed from BinningReg: it went stale as well.
    EXPECT_EQ(m.As<IInteger>("Other").GetValue(), 8);
}

TEST(Caching, SelectorChangeRefreshesSelectedFeatures) {
    // The device multiplexes one register by the selector's value.
    CLoadedMap m(R"(
<Enumeration Name="GainSelector"><EnumEntry Name="Red"><Value>0</Value></EnumEntry>
  <EnumEntry Name="Blue"><Value>1</Value></EnumEntry><pValue>SelectorReg</pValue>
  <pSelected>Gain</pSelected></Enumeration>
<Integer Name="Gain"><pValue>GainReg</pValue></Integer>)" +
                 Reg("SelectorReg", 0x50, "WriteThrough") + Reg("GainReg", 0x54, "WriteThrough"));
    m.port.SetBE(0x54, 11);
    EXPECT_EQ(m.As<IInteger>("Gain").GetValue(), 11);
    m.port.SetBE(0x54, 22);  // the device now shows the blue gain
    m.As<IEnumeration>("GainSelector").FromString("Blue");
    EXPECT_EQ(m.As<IInteger>("Gain").GetValue(), 22);
}

TEST(Caching, WritesDropOverlappingRegistersOfThePort) {
    CLoadedMap m(R"(
<MaskedIntReg Name="Low"><Address>0x60</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess><LSB>31</LSB><MSB>24</MSB></MaskedIntReg>
<MaskedIntReg Name="High"><Address>0x60</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess><LSB>7</LSB><MSB>0</MSB></MaskedIntReg>
<IntReg Name="Word"><Address>0x62</Address><Length>2</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="Apart"><Address>0x64</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort></IntReg>)");
    m.port.SetBE(0x60, 0x11000022);
    EXPECT_EQ(m.As<IInteger>("Low").GetValue(), 0x22);
    EXPECT_EQ(m.As<IInteger>("High").GetValue(), 0x11);
    EXPECT_EQ(m.As<IInteger>("Word").GetValue(), 0x0022);
    m.As<IInteger>("Apart").GetValue();
    int reads = m.port.reads;
    m.As<IInteger>("Low").SetValue(0x33);
    EXPECT_EQ(m.As<IInteger>("High").GetValue(), 0x11);  // re-read, still intact
    EXPECT_EQ(m.As<IInteger>("Word").GetValue(), 0x0033);
    m.As<IInteger>("Apart").GetValue();
    EXPECT_EQ(m.port.reads - reads, 2);  // High and Word again; Apart stays cached

    // Raw writes through the port node drop overlapping caches too.
    auto* port = dynamic_cast<IPort*>(m.Node("Device"));
    const uint8_t byte = 0x44;
    port->Write(&byte, 0x63, 1);
    EXPECT_EQ(m.As<IInteger>("Low").GetValue(), 0x44);
}

TEST(Caching, FailedReadCachesNothing) {
    CLoadedMap m(Reg("R", 0x70, "WriteThrough"));
    m.port.SetBE(0x70, 5);
    m.port.failReads = true;
    try {
        m.As<IInteger>("R").GetValue();
        FAIL() << "read through a failing port";
    } catch (const GenICam::AccessException& e) {
        EXPECT_STREQ(e.GetDescription(), "Failure reading device data");
    }
    m.port.failReads = false;
    EXPECT_EQ(m.As<IInteger>("R").GetValue(), 5);
}

TEST(Caching, FailedWriteLeavesNoStaleCache) {
    CLoadedMap m(Reg("R", 0x80, "WriteThrough"));
    m.port.SetBE(0x80, 5);
    EXPECT_EQ(m.As<IInteger>("R").GetValue(), 5);
    m.port.failWrites = true;
    EXPECT_THROW(m.As<IInteger>("R").SetValue(6), GenICam::AccessException);
    m.port.failWrites = false;
    int reads = m.port.reads;
    EXPECT_EQ(m.As<IInteger>("R").GetValue(), 5);
    EXPECT_EQ(m.port.reads - reads, 1);  // asked the device again
}

TEST(Caching, ConnectingAnotherPortDropsTheCache) {
    CLoadedMap m(Reg("R", 0x90, "WriteThrough"));
    m.port.SetBE(0x90, 1);
    EXPECT_EQ(m.As<IInteger>("R").GetValue(), 1);
    genicamtest::CMemoryPort second;
    second.SetBE(0x90, 2);
    m.map._Connect(&second);
    EXPECT_EQ(m.As<IInteger>("R").GetValue(), 2);
}
