// Description files: the URL as cameras write it, camera memory read as it says, zipped
// files unpacked in memory, and hostile URLs and archives refused before anything large is
// allocated.
#include "tools/portix/DescriptionFile.h"

#include <gtest/gtest.h>

#include <thread>

#include <chrono>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tools/vcam/DescriptionFile.h"

namespace {

using namespace portixcli;

const std::string kXml = "<?xml version=\"1.0\"?><RegisterDescription/>";

TEST(DescriptionUrlTest, LocalUrls) {
    DESCRIPTION_URL url;
    std::string error;
    ASSERT_TRUE(ParseDescriptionUrl("Local:Name.zip;1000;2A0", url, error)) << error;
    EXPECT_EQ(url.scheme, "local");
    EXPECT_EQ(url.fileName, "Name.zip");
    EXPECT_EQ(url.address, 0x1000u);
    EXPECT_EQ(url.length, 0x2A0u);
    EXPECT_TRUE(url.zipped);
    ASSERT_TRUE(ParseDescriptionUrl("local:cam.xml;fffff000;1000", url, error)) << error;
    EXPECT_FALSE(url.zipped);
    ASSERT_TRUE(ParseDescriptionUrl("File:Camera.XML", url, error)) << error;
    EXPECT_EQ(url.scheme, "file");
    EXPECT_EQ(url.fileName, "Camera.XML");
}

TEST(DescriptionUrlTest, UnusableUrlsSayWhy) {
    const struct {
        const char* url;
        const char* message;
    } cases[] = {
        {"camera.xml", "has the scheme 'camera.xml'"},
        {"http://host/cam.xml", "has the scheme 'http'"},
        {"Local:cam.xml;1000", "not of the form Local:name;address;length"},
        {"Local:cam.xml;10g0;20", "not of the form"},
        {"Local:cam.xml;1000;123456789", "not of the form"},
        {"Local:cam.xml;1000;0", "unusable length or range"},
        {"Local:cam.xml;FFFFFFF0;20", "unusable length or range"},
        {"Local:cam.xml;0;4000001", "unusable length or range"},
        {"File:", "names no file"},
    };
    for (const auto& test : cases) {
        DESCRIPTION_URL url;
        std::string error;
        EXPECT_FALSE(ParseDescriptionUrl(test.url, url, error)) << test.url;
        EXPECT_NE(error.find(test.message), std::string::npos) << test.url << ": " << error;
    }
}

// Camera memory holding the file at 0x10000, padded with NULs to whole words.
class FetchTest : public ::testing::Test {
protected:
    void Serve(const std::vector<uint8_t>& bytes) {
        m_memory = bytes;
        m_memory.resize((bytes.size() + 3) / 4 * 4 + 4, 0);
    }

    bool Fetch(const std::string& url, std::string& xml, std::string& error) {
        return FetchDescription(
            url,
            [&](uint32_t address, uint8_t* buffer, uint32_t length, std::string& readError) {
                ++m_reads;
                if (address < 0x10000 || address - 0x10000 + uint64_t{length} > m_memory.size()) {
                    readError = "read outside the file";
                    return false;
                }
                std::memcpy(buffer, m_memory.data() + (address - 0x10000), length);
                return true;
            },
            xml, error);
    }

    std::string Url(const char* name, size_t length) {
        char url[96];
        std::snprintf(url, sizeof(url), "Local:%s;10000;%zX", name, length);
        return url;
    }

    std::vector<uint8_t> m_memory;
    int m_reads = 0;
};

TEST_F(FetchTest, PlainFileFromCameraMemory) {
    Serve(std::vector<uint8_t>(kXml.begin(), kXml.end()));
    std::string xml, error;
    // A length rounded up to whole words brings NULs along; they are not part of the text.
    ASSERT_TRUE(Fetch(Url("cam.xml", m_memory.size()), xml, error)) << error;
    EXPECT_EQ(xml, kXml);
    EXPECT_EQ(m_reads, 1);
}

TEST_F(FetchTest, ZippedFileIsUnpacked) {
    const vcam::DESCRIPTION_FILE file = vcam::BuildDescriptionFile(kXml, true, 0x10000);
    Serve(file.bytes);
    std::string xml, error;
    ASSERT_TRUE(Fetch(file.url, xml, error)) << file.url << ": " << error;
    EXPECT_EQ(xml, kXml);
}

TEST_F(FetchTest, DamagedArchivesAreRefused) {
    const std::vector<uint8_t> zip = vcam::BuildZipArchive(
        "cam.xml", reinterpret_cast<const uint8_t*>(kXml.data()), kXml.size());
    ASSERT_FALSE(zip.empty());
    const auto centralHeader = [&](std::vector<uint8_t>& bytes) -> uint8_t* {
        for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
            if (std::memcmp(&bytes[i], "PK\x01\x02", 4) == 0) {
                return &bytes[i];
            }
        }
        return nullptr;
    };
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* message;
    } cases[] = {
        {"not an archive", [](std::vector<uint8_t>& b) { std::fill(b.begin(), b.end(), 0x41); },
         "not a usable zip archive"},
        {"cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); },
         "not a usable zip archive"},
        {"bad checksum",
         [&](std::vector<uint8_t>& b) {
             uint8_t* header = centralHeader(b);
             header[16] ^= 0xFF;  // CRC-32 in the central directory
             b[14] ^= 0xFF;       // and in the local header
         },
         "checksum"},
        {"claims 4 GiB",
         [&](std::vector<uint8_t>& b) { std::memset(centralHeader(b) + 24, 0xFF, 4); },
         "unpacks to more than 32 MiB"},
        {"claims more than it holds", [&](std::vector<uint8_t>& b) { centralHeader(b)[24] -= 1; },
         "not a usable zip archive"},
    };
    for (const auto& test : cases) {
        std::vector<uint8_t> bytes = zip;
        test.damage(bytes);
        Serve(bytes);
        std::string xml, error;
        EXPECT_FALSE(Fetch(Url("cam.zip", bytes.size()), xml, error)) << test.what;
        EXPECT_NE(error.find(test.message), std::string::npos) << test.what << ": " << error;
        EXPECT_TRUE(xml.empty()) << test.what;
    }
}

TEST_F(FetchTest, SlowCameraMeetsTheDeadline) {
    // A camera that answers each read just inside the timeout: the download stops at its
    // deadline instead of running for as long as the file is long.
    std::vector<uint8_t> file(64 * 1024, 'x');
    Serve(file);
    int reads = 0;
    std::string xml, error;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(FetchDescription(
        Url("cam.xml", file.size()),
        [&](uint32_t address, uint8_t* buffer, uint32_t length, std::string&) {
            ++reads;
            EXPECT_LE(length, kDownloadBlockBytes);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::memcpy(buffer, m_memory.data() + (address - 0x10000), length);
            return true;
        },
        xml, error, 100));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_LE(reads, 7);
    EXPECT_NE(error.find("the camera is too slow with its description file"), std::string::npos)
        << error;
    // The deadline grows with the file: 5 s and 1 ms per KiB.
    EXPECT_EQ(DownloadDeadlineMs(38 * 1024), 5038u);
    EXPECT_EQ(kMaxDescriptionBytes, GenApi::limits::kMaxDocumentBytes);
}

TEST_F(FetchTest, ReadFailuresAndBadUrlsReadNothing) {
    Serve(std::vector<uint8_t>(kXml.begin(), kXml.end()));
    std::string xml, error;
    EXPECT_FALSE(Fetch("Local:cam.xml;20000;10", xml, error));
    EXPECT_EQ(error, "read outside the file");
    m_reads = 0;
    EXPECT_FALSE(Fetch("Local:cam.xml;10000;FFFFFFFF", xml, error));
    EXPECT_EQ(m_reads, 0) << "an absurd length is refused before memory is allocated";
}

TEST_F(FetchTest, InstalledFilesUnderGenicamRoot) {
    testsupport::CTempDir root;
    const std::string folder = root.Path() + "/xml/Cameras/Vorn";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    std::ofstream(folder + "/camera.xml") << kXml;
    const char* previous = std::getenv("GENICAM_ROOT");
    const std::string saved = previous != nullptr ? previous : "";

    setenv("GENICAM_ROOT", root.Path().c_str(), 1);
    std::string xml, error;
    EXPECT_TRUE(Fetch("File:Camera.XML", xml, error)) << error;
    EXPECT_EQ(xml, kXml);
    EXPECT_FALSE(Fetch("File:../../../etc/passwd", xml, error));
    EXPECT_NE(error.find("not a plain file name"), std::string::npos) << error;
    EXPECT_FALSE(Fetch("File:other.xml", xml, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;

    unsetenv("GENICAM_ROOT");
    EXPECT_FALSE(Fetch("File:camera.xml", xml, error));
    EXPECT_NE(error.find("GENICAM_ROOT is not set"), std::string::npos) << error;
    if (previous != nullptr) {
        setenv("GENICAM_ROOT", saved.c_str(), 1);
    }
}

}  // namespace
