// A whole camera description written for the tests (data/TestCamera.xml): loading it,
// walking its category tree as a feature browser does, the features a camera window uses,
// and exporting and re-importing the writable values as text.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/genicam/GenicamTestSupport.h"

using namespace GenApi;
using genicamtest::CMemoryPort;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The camera's registers after power-up.
void PowerUp(CMemoryPort& port) {
    const char vendor[] = "Lumenar Imaging";
    for (size_t i = 0; i < sizeof(vendor); ++i) {
        port.memory[0x48 + i] = static_cast<uint8_t>(vendor[i]);
    }
    port.SetBE(0x0008, 0x0011);
    port.SetBE(0x000C, 0x22334455);
    port.SetBE(0x0024, 0xC0A80A02);
    port.SetBE(0x0D04, 1500);  // packet size in the low half (bits 16..31)
    port.SetBE(0xA000, 1280);  // sensor width
    port.SetBE(0xA004, 640);   // width
    port.SetBE(0xA008, 480);   // height
    port.SetBE(0xA00C, 0);     // offset x
    port.SetBE(0xA010, 1);     // binning 1 in the low bits, ReverseX in the top bit
    port.SetBE(0xA014, 0x01080001);
    port.SetBE(0xA018, 0);  // no 16-bit mode
    port.SetBE(0xA104, 45 * 16);
    port.SetBE(0xA20C, 20000);  // exposure ticks of 0.5 us
    for (int i = 0; i < 4; ++i) {
        port.SetBE(0xA300 + 4 * i, 100 * i);
    }
}

class CameraDescription : public ::testing::Test {
protected:
    void SetUp() override {
        map._LoadXMLFromString(ReadFile(std::string(GENICAM_TEST_DATA) + "/TestCamera.xml"));
        PowerUp(port);
        map._Connect(&port, map._GetNode("Device") != nullptr ? "Device" : "CameraPort");
    }
    template <typename T>
    T& Feature(const std::string& name) {
        T* feature = dynamic_cast<T*>(map._GetNode(name));
        if (feature == nullptr) {
            throw std::runtime_error("feature " + name + " is missing");
        }
        return *feature;
    }

    CMemoryPort port;
    CNodeMapRef map{"Device"};
};

// What a feature browser shows: visible, implemented and available nodes below Root.
void Walk(INode* node, int depth, std::vector<std::string>& rows) {
    if (node->GetVisibility() == Invisible) {
        return;
    }
    EAccessMode mode = node->GetAccessMode();
    if (mode == NI || mode == NA) {
        return;
    }
    rows.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + node->GetName() + " " +
                   AccessModeName(mode));
    if (auto* category = dynamic_cast<ICategory*>(node)) {
        value_vector features;
        category->GetFeatures(features);
        for (IValue* feature : features) {
            Walk(feature->GetNode(), depth + 1, rows);
        }
    }
}

}  // namespace

TEST_F(CameraDescription, CategoryTreeWithAccessModes) {
    std::vector<std::string> rows;
    Walk(map._GetNode("Root"), 0, rows);
    std::vector<std::string> expected = {
        "Root RO",
        "  DeviceControl RO",
        "    DeviceVendorName RO",
        "    DeviceUserID RW",
        "    DeviceReset WO",
        "    DeviceTemperature RO",
        "  ImageFormatControl RO",
        "    SensorWidth RO",
        "    Width RW",
        "    Height RW",
        "    OffsetX RW",
        "    BinningHorizontal RW",
        "    PixelFormat RW",
        "    ReverseX RW",
        "    PayloadSize RO",
        "  AcquisitionControl RO",
        "    AcquisitionMode RW",
        "    AcquisitionStart WO",
        "    AcquisitionStop WO",
        "    ExposureTime RW",
        "  AnalogControl RO",
        "    GainSelector RW",
        "    Gain RW",
        "    BlackLevel RW",
        "  TransportLayerControl RO",
        "    GevMACAddress RO",
        "    GevCurrentIPAddress RO",
        "    GevSCPSPacketSize RW",
    };
    EXPECT_EQ(rows, expected);  // AcquisitionFrameCount NA, TLParamsLocked and Debug hidden
}

TEST_F(CameraDescription, FeaturesOfACameraWindow) {
    EXPECT_EQ(Feature<IString>("DeviceVendorName").GetValue(), "Lumenar Imaging");
    EXPECT_EQ(Feature<IInteger>("Width").GetValue(), 640);
    EXPECT_EQ(Feature<IInteger>("Height").GetValue(), 480);
    EXPECT_EQ(Feature<IEnumeration>("PixelFormat").ToString(), "Mono8");
    EXPECT_EQ(map._GetNode("PixelFormat")->GetDisplayName(), "Pixel Format");
    EXPECT_EQ(Feature<IInteger>("PayloadSize").GetValue(), 640 * 480);
    EXPECT_EQ(Feature<IInteger>("GevMACAddress").GetValue(), 0x001122334455);
    EXPECT_EQ(Feature<IInteger>("GevMACAddress").GetRepresentation(), MACAddress);
    EXPECT_EQ(Feature<IInteger>("GevCurrentIPAddress").GetValue(), 0xC0A80A02);
    EXPECT_EQ(Feature<IInteger>("GevSCPSPacketSize").GetValue(), 1500);
    EXPECT_DOUBLE_EQ(Feature<IFloat>("DeviceTemperature").GetValue(), 45.0);
    EXPECT_DOUBLE_EQ(Feature<IFloat>("ExposureTime").GetValue(), 10000.0);

    // Ranges that follow other features: Width and OffsetX limit each other.
    EXPECT_EQ(Feature<IInteger>("Width").GetMax(), 1280);
    Feature<IInteger>("OffsetX").SetValue(320);
    EXPECT_EQ(Feature<IInteger>("Width").GetMax(), 960);
    EXPECT_EQ(Feature<IInteger>("OffsetX").GetMax(), 640);
    EXPECT_THROW(Feature<IInteger>("Width").SetValue(976), GenICam::OutOfRangeException);
    EXPECT_THROW(Feature<IInteger>("Width").SetValue(650), GenICam::OutOfRangeException);
    Feature<IInteger>("BinningHorizontal").SetValue(2);
    EXPECT_EQ(port.GetBE(0xA010), 0x2u);
    Feature<IBoolean>("ReverseX").SetValue(true);
    EXPECT_EQ(port.GetBE(0xA010), 0x80000002u);  // one register, two fields
    EXPECT_EQ(Feature<IInteger>("Width").GetMax(), 320);

    // Packet size and the do-not-fragment flag share a register (big-endian bit numbers).
    Feature<IInteger>("GevSCPSPacketSize").SetValue(8192);
    EXPECT_EQ(port.GetBE(0x0D04), 8192u);
    Feature<IInteger>("GevSCPSDoNotFragment").SetValue(1);
    EXPECT_EQ(port.GetBE(0x0D04), 0x40000000u | 8192u);
    EXPECT_EQ(Feature<IInteger>("GevSCPSPacketSize").GetValue(), 8192);

    // Exposure converts to ticks of half a microsecond.
    Feature<IFloat>("ExposureTime").SetValue(2500);
    EXPECT_EQ(port.GetBE(0xA20C), 5000u);
    EXPECT_DOUBLE_EQ(Feature<IFloat>("ExposureTime").GetValue(), 2500);

    // AcquisitionFrameCount only exists in MultiFrame mode.
    EXPECT_FALSE(IsAvailable(map._GetNode("AcquisitionFrameCount")));
    Feature<IEnumeration>("AcquisitionMode").FromString("MultiFrame");
    EXPECT_TRUE(IsWritable(map._GetNode("AcquisitionFrameCount")));
    Feature<IInteger>("AcquisitionFrameCount").SetValue(10);

    Feature<ICommand>("AcquisitionStart").Execute();
    EXPECT_EQ(port.GetBE(0xA208), 1u);
    Feature<ICommand>("AcquisitionStop").Execute();
    EXPECT_EQ(port.GetBE(0xA208), 2u);

    // Gain per colour channel through the selector.
    auto& selector = Feature<IEnumeration>("GainSelector");
    auto& gain = Feature<IInteger>("Gain");
    selector.FromString("Blue");
    EXPECT_EQ(gain.GetValue(), 300);
    gain.SetValue(512);
    EXPECT_EQ(port.GetBE(0xA30C), 512u);
    selector.FromString("Red");
    EXPECT_EQ(gain.GetValue(), 100);
}

TEST_F(CameraDescription, ParametersLockDuringAcquisition) {
    auto& locked = Feature<IInteger>("TLParamsLocked");
    locked.SetValue(1);
    for (const char* name :
         {"Width", "Height", "PixelFormat", "BinningHorizontal", "GevSCPSPacketSize"}) {
        EXPECT_EQ(map._GetNode(name)->GetAccessMode(), RO) << name;
    }
    EXPECT_EQ(map._GetNode("ExposureTime")->GetAccessMode(), RW);
    EXPECT_THROW(Feature<IInteger>("Width").SetValue(320), GenICam::AccessException);
    locked.SetValue(0);
    EXPECT_NO_THROW(Feature<IInteger>("Width").SetValue(320));
}

TEST_F(CameraDescription, WritableValuesSurviveExportAndImport) {
    Feature<IInteger>("Width").SetValue(800);
    Feature<IBoolean>("ReverseX").SetValue(true);
    Feature<IFloat>("BlackLevel").SetValue(12.5);

    // Export: every read-write integer, boolean and float (not registers) as text.
    std::vector<std::pair<std::string, std::string>> exported;
    node_vector nodes;
    map._GetNodes(nodes);
    for (INode* node : nodes) {
        if (dynamic_cast<IRegister*>(node) != nullptr || node->GetAccessMode() != RW) {
            continue;
        }
        if (dynamic_cast<IInteger*>(node) || dynamic_cast<IBoolean*>(node) ||
            dynamic_cast<IFloat*>(node)) {
            exported.emplace_back(node->GetName(), dynamic_cast<IValue*>(node)->ToString());
        }
    }
    std::vector<std::string> names;
    for (const auto& [name, text] : exported) {
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Width", "Height", "OffsetX", "BinningHorizontal",
                                               "ReverseX", "ExposureTime", "ExposureTimeConv",
                                               "Gain", "BlackLevel", "GevSCPSPacketSize",
                                               "TLParamsLocked", "DebugEnabled"}));

    // Import into a second camera of the same model.
    CMemoryPort otherPort;
    PowerUp(otherPort);
    CNodeMapRef other;
    other._LoadXMLFromString(ReadFile(std::string(GENICAM_TEST_DATA) + "/TestCamera.xml"));
    other._Connect(&otherPort);
    for (const auto& [name, text] : exported) {
        dynamic_cast<IValue*>(other._GetNode(name))->FromString(text);
    }
    EXPECT_EQ(otherPort.GetBE(0xA004), 800u);
    EXPECT_EQ(otherPort.GetBE(0xA010), 0x80000001u);
    EXPECT_EQ(CFloatPtr(other._GetNode("BlackLevel"))->GetValue(), 12.5);
}

TEST(SchemaVersions, VersionOneZeroLoadsToo) {
    CNodeMapRef map;
    map._LoadXMLFromString(R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Old" VendorName="Lumenar" SchemaMajorVersion="1"
    SchemaMinorVersion="0" SchemaSubMinorVersion="0"
    xmlns="http://www.genicam.org/GenApi/Version_1_0">
  <Integer Name="Value"><Value>5</Value></Integer>
</RegisterDescription>)");
    EXPECT_EQ(CIntegerPtr(map._GetNode("Value"))->GetValue(), 5);
}
