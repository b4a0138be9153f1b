// The description file: served intact from camera memory through the first URL, plain and
// zipped, and consistent with the registers the camera has.
#include "tools/vcam/DescriptionFile.h"

#include <gtest/gtest.h>
#include <unzip.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "tests/support/TestSupport.h"
#include "tests/vcam/DeviceClient.h"
#include "tools/vcam/CameraRegisters.h"

namespace {

using namespace vcamtest;
namespace bs = gvcp::bootstrap;

constexpr vcam::PEER kHost{0x7F000001, 50123};

struct LOCAL_URL {
    std::string name;
    uint32_t address = 0;
    size_t length = 0;
};

// "Local:<name>;<address hex>;<length hex>", as the host parses it.
bool ParseLocalUrl(const std::string& url, LOCAL_URL& out) {
    const std::string prefix = "Local:";
    if (url.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const size_t first = url.find(';');
    const size_t second = url.find(';', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
        return false;
    }
    out.name = url.substr(prefix.size(), first - prefix.size());
    out.address =
        static_cast<uint32_t>(std::stoul(url.substr(first + 1, second - first - 1), nullptr, 16));
    out.length = std::stoul(url.substr(second + 1), nullptr, 16);
    return true;
}

// Fetches the description file the way a host does: first URL, then memory reads.
std::vector<uint8_t> FetchDescription(vcam::CCameraDevice& device, LOCAL_URL& url) {
    CDeviceClient host(device, kHost);
    const std::vector<uint8_t> urlBytes = host.ReadAll(bs::FIRST_URL, bs::kUrlSize);
    if (urlBytes.empty() ||
        !ParseLocalUrl(
            gvcp::GetText(reinterpret_cast<const char*>(urlBytes.data()), urlBytes.size()), url)) {
        return {};
    }
    std::vector<uint8_t> file = host.ReadAll(url.address, (url.length + 3) / 4 * 4);
    file.resize(std::min(file.size(), url.length));
    return file;
}

std::vector<uint8_t> Unzip(const std::vector<uint8_t>& archive, std::string& entryName) {
    testsupport::CTempDir dir;
    const std::string path = dir.Path() + "/archive.zip";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return {};
    }
    std::fwrite(archive.data(), 1, archive.size(), f);
    std::fclose(f);
    std::vector<uint8_t> data;
    unzFile zip = unzOpen(path.c_str());
    if (zip == nullptr) {
        return {};
    }
    unz_file_info info;
    char name[256] = {};
    if (unzGoToFirstFile(zip) == UNZ_OK &&
        unzGetCurrentFileInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) == UNZ_OK &&
        unzOpenCurrentFile(zip) == UNZ_OK) {
        data.resize(info.uncompressed_size);
        const int n = unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(data.size()));
        // Closing checks the CRC of what was read.
        if (n != static_cast<int>(data.size()) || unzCloseCurrentFile(zip) != UNZ_OK) {
            data.clear();
        }
        entryName = name;
    }
    unzClose(zip);
    return data;
}

std::string AsText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(DescriptionFile, PlainFileIsServedIntact) {
    vcam::CAMERA_CONFIG config;
    vcam::CCameraDevice device(config);
    ASSERT_TRUE(device.IsValid());
    LOCAL_URL url;
    const std::vector<uint8_t> file = FetchDescription(device, url);
    EXPECT_EQ(url.name, "VirtualCamera.xml");
    EXPECT_EQ(url.address, vcam::reg::DESCRIPTION_FILE);
    EXPECT_EQ(AsText(file), std::string(vcam::BuiltInDescription()));
}

TEST(DescriptionFile, ZippedFileUnpacksToTheXml) {
    vcam::CAMERA_CONFIG config;
    config.zipDescription = true;
    vcam::CCameraDevice device(config);
    ASSERT_TRUE(device.IsValid());
    LOCAL_URL url;
    const std::vector<uint8_t> archive = FetchDescription(device, url);
    EXPECT_EQ(url.name, "VirtualCamera.zip");
    // The host decides by ".zip" in the lower-cased URL.
    EXPECT_NE(device.FirstUrl().find(".zip"), std::string::npos);
    ASSERT_FALSE(archive.empty());
    EXPECT_LT(archive.size(), vcam::BuiltInDescription().size() / 3);
    std::string entry;
    EXPECT_EQ(AsText(Unzip(archive, entry)), std::string(vcam::BuiltInDescription()));
    EXPECT_EQ(entry, "VirtualCamera.xml");
}

TEST(DescriptionFile, ZipArchivesAreDeterministicAndHoldAnyBytes) {
    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>((i * 7919) >> 3);
    }
    const auto first = vcam::BuildZipArchive("blob.bin", data.data(), data.size());
    EXPECT_EQ(first, vcam::BuildZipArchive("blob.bin", data.data(), data.size()));
    std::string entry;
    EXPECT_EQ(Unzip(first, entry), data);
    EXPECT_EQ(entry, "blob.bin");
    // An empty entry is still a valid archive.
    EXPECT_TRUE(Unzip(vcam::BuildZipArchive("empty.xml", nullptr, 0), entry).empty());
    EXPECT_EQ(entry, "empty.xml");
}

TEST(DescriptionFile, LargeReplacementFileIsServed) {
    vcam::CAMERA_CONFIG config;
    config.descriptionOverride = "<RegisterDescription>" + std::string(256 * 1024, ' ') +
                                 "</RegisterDescription>x";  // odd length on purpose
    vcam::CCameraDevice device(config);
    ASSERT_TRUE(device.IsValid());
    LOCAL_URL url;
    EXPECT_EQ(AsText(FetchDescription(device, url)), config.descriptionOverride);
    EXPECT_EQ(url.length, config.descriptionOverride.size());
}

// Every register the description names exists with the access it claims, and every node
// reference resolves.
TEST(DescriptionFile, XmlMatchesTheRegisters) {
    pugi::xml_document doc;
    const std::string_view xml = vcam::BuiltInDescription();
    ASSERT_TRUE(doc.load_buffer(xml.data(), xml.size()));
    pugi::xml_node root = doc.child("RegisterDescription");
    ASSERT_TRUE(root);
    EXPECT_STREQ(root.attribute("xmlns").value(), "http://www.genicam.org/GenApi/Version_1_1");

    std::set<std::string> names;
    for (pugi::xml_node node : root.children()) {
        if (node.attribute("Name")) {
            EXPECT_TRUE(names.insert(node.attribute("Name").value()).second)
                << "duplicate " << node.attribute("Name").value();
        }
    }
    const char* references[] = {"pFeature", "pValue",    "pIndex",       "pSelected", "pIsLocked",
                                "pMax",     "pVariable", "pInvalidator", "pPort"};
    for (pugi::xml_node node : root.children()) {
        for (const char* reference : references) {
            for (pugi::xml_node ref : node.children(reference)) {
                EXPECT_TRUE(names.count(ref.text().get()))
                    << node.attribute("Name").value() << " -> " << ref.text().get();
            }
        }
    }

    vcam::CAMERA_CONFIG config;
    vcam::CCameraDevice device(config);
    CDeviceClient host(device, kHost);
    ASSERT_EQ(host.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    std::set<uint32_t> writable;
    for (pugi::xml_node node : root.children()) {
        if (node.child("Address") && std::string(node.child_value("AccessMode")) == "RW") {
            writable.insert(
                static_cast<uint32_t>(std::stoul(node.child_value("Address"), nullptr, 16)));
        }
    }
    int registers = 0;
    for (pugi::xml_node node : root.children()) {
        if (!node.child("Address")) {
            continue;
        }
        ++registers;
        const std::string name = node.attribute("Name").value();
        SCOPED_TRACE(name);
        const uint32_t address =
            static_cast<uint32_t>(std::stoul(node.child_value("Address"), nullptr, 16));
        const size_t length = std::stoul(node.child_value("Length"));
        const std::string access = node.child_value("AccessMode");
        ASSERT_EQ(length % 4, 0u);
        ACK read = length == 4 ? host.ReadReg({address}) : host.ReadMem(address, length);
        ASSERT_EQ(read.status, gvcp::GEV_STATUS_SUCCESS);
        std::vector<uint8_t> value(read.payload.end() - static_cast<std::ptrdiff_t>(length),
                                   read.payload.end());
        const ACK write = length == 4 ? host.WriteReg({{address, wire::LoadBE32(value.data())}})
                                      : host.WriteMem(address, value);
        if (access == "RW") {
            EXPECT_EQ(write.status, gvcp::GEV_STATUS_SUCCESS);
        } else if (!writable.count(address)) {
            EXPECT_EQ(write.status, gvcp::GEV_STATUS_WRITE_PROTECT);
        }
    }
    EXPECT_GT(registers, 40);
}

TEST(DescriptionFile, XmlUsesTheRequiredNodeKinds) {
    pugi::xml_document doc;
    const std::string_view xml = vcam::BuiltInDescription();
    ASSERT_TRUE(doc.load_buffer(xml.data(), xml.size()));
    std::set<std::string> kinds;
    for (pugi::xml_node node : doc.child("RegisterDescription").children()) {
        kinds.insert(node.name());
    }
    for (const char* kind :
         {"Category", "Integer", "IntReg", "MaskedIntReg", "Float", "Converter", "SwissKnife",
          "Enumeration", "Boolean", "Command", "StringReg", "Port"}) {
        EXPECT_TRUE(kinds.count(kind)) << kind;
    }
    // Acquisition-sensitive features are locked by TLParamsLocked.
    for (const char* feature : {"Width", "Height", "OffsetX", "OffsetY", "PixelFormat"}) {
        pugi::xml_node node =
            doc.child("RegisterDescription").find_child_by_attribute("Name", feature);
        EXPECT_STREQ(node.child_value("pIsLocked"), "TLParamsLocked") << feature;
    }
}

}  // namespace
