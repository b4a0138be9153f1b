// Loading description files by URL: camera memory, installed files under GENICAM_ROOT, zip
// archives, and every way a camera's URL or archive can be wrong.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "snapview/app/Status.h"
#include "snapview/nodemaps/NodeMaps.h"
#include "snapview/nodemaps/XmlLoader.h"
#include "tests/snapview/SnapviewTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace snapview;

// Appends the low bytes of value, least significant first, whatever the host's byte order, as the
// zip format wants. Put(zip, 0x04034b50, 4) appends 50 4B 03 04, and Put(zip, 20, 2) appends 14
// 00. A count above 4 would shift a 32-bit value too far.
void Put(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

// A zip archive with stored (uncompressed) entries; the first entry's CRC and declared size
// can be falsified.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries,
                    bool badCrc = false, uint32_t declaredSize = 0) {
    std::string zip;
    // The central directory comes after all entries but needs each entry's offset, so it grows in
    // its own buffer alongside and is appended at the end.
    std::string central;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& [name, content] = entries[i];
        uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size());
        uint32_t size = static_cast<uint32_t>(content.size());
        if (i == 0 && badCrc) {
            // Flipping one bit is certain to differ from the true CRC, whatever the content.
            crc ^= 1;
        }
        // Zero means "keep the true size". A false size goes into both size fields of both
        // headers, while the stored bytes keep their real length.
        if (i == 0 && declaredSize != 0) {
            size = declaredSize;
        }
        // Taken before the local header is written, since the directory must point at the header
        // and not at the data. For the entries readme.txt (10 letters) and "first entry" (11
        // bytes) the second offset is 30 + 10 + 11 = 51.
        const uint32_t offset = static_cast<uint32_t>(zip.size());
        // The local header is 30 fixed bytes, followed by the name and the content. Compressed and
        // uncompressed size are the same because the entry is only stored.
        Put(zip, 0x04034b50, 4);
        Put(zip, 20, 2);
        Put(zip, 0, 2);
        Put(zip, 0, 2);  // stored
        Put(zip, 0, 4);  // time, date
        Put(zip, crc, 4);
        Put(zip, size, 4);
        Put(zip, size, 4);
        Put(zip, name.size(), 2);
        Put(zip, 0, 2);
        zip += name + content;
        // The directory record is 46 fixed bytes and the name. It repeats the CRC and sizes of the
        // local header, so a falsified value is the same in both places and a reader can't recover
        // the true one from the other.
        Put(central, 0x02014b50, 4);
        Put(central, 20, 2);
        Put(central, 20, 2);
        Put(central, 0, 2);
        Put(central, 0, 2);
        Put(central, 0, 4);
        Put(central, crc, 4);
        Put(central, size, 4);
        Put(central, size, 4);
        Put(central, name.size(), 2);
        Put(central, 0, 2);
        Put(central, 0, 2);
        Put(central, 0, 2);
        Put(central, 0, 2);
        Put(central, 0, 4);
        Put(central, offset, 4);
        central += name;
    }
    // Must be read before the directory is appended, because it is the offset at which the
    // directory begins.
    const uint32_t centralAt = static_cast<uint32_t>(zip.size());
    zip += central;
    // The end record takes the last 22 bytes, with a comment length of zero. The entry count
    // appears twice: for this disk and for the whole archive.
    Put(zip, 0x06054b50, 4);
    Put(zip, 0, 2);
    Put(zip, 0, 2);
    Put(zip, entries.size(), 2);
    Put(zip, entries.size(), 2);
    Put(zip, central.size(), 4);
    Put(zip, centralAt, 4);
    Put(zip, 0, 2);
    return zip;
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied before unsetenv, which may invalidate the pointer. m_hadRoot keeps
        // an unset variable apart from an empty one. Each test then begins without a root and sets
        // one if it needs it.
        const char* old = std::getenv("GENICAM_ROOT");
        m_hadRoot = old != nullptr;
        m_oldRoot = old ? old : "";
        unsetenv("GENICAM_ROOT");
        m_fake.AddDevice("Filter\\eth1", "CAM");
        m_fake.SetInfo("CAM", DEVICE_INFO_VENDOR, "VORN");
        m_fake.TLOpen(&m_tl);
        IF_HANDLE iface = nullptr;
        m_fake.TLOpenInterface(m_tl, "Filter\\eth1", &iface);
        m_fake.TLOpenDevice(iface, "CAM", DEVICE_ACCESS_NONE, &m_device);
    }
    void TearDown() override {
        if (m_hadRoot) {
            setenv("GENICAM_ROOT", m_oldRoot.c_str(), 1);
        }
    }

    // The text loaded for the URL, or the raised text prefixed with "!".
    std::string Load(const std::string& url, EXmlKind kind = EXmlKind::Device) {
        // The URL has to be planted where the chosen kind looks for it: at the camera for Device,
        // at the transport layer for Grabber. The handle passed to LoadXml below follows the same
        // choice.
        if (kind == EXmlKind::Device) {
            m_fake.SetUrl("CAM", url);
        } else {
            m_fake.SetTransportLayerUrl(url);
        }
        try {
            return LoadXml(m_fake, kind == EXmlKind::Device ? m_device : m_tl, kind, m_options);
        } catch (const CSnapviewError& error) {
            // Turning the exception into text lets one comparison cover both outcomes. Exceptions
            // of other types pass through and fail the test.
            return std::string("!") + error.what();
        }
    }

    // Builds the folder layout the loader expects under a root, xml/<folder>/Vorn. Binary mode
    // matters because the text may be a zip archive.
    void Install(const std::string& folder, const std::string& name, const std::string& text) {
        std::filesystem::create_directories(m_root.Path() + "/xml/" + folder + "/Vorn");
        std::ofstream(m_root.Path() + "/xml/" + folder + "/Vorn/" + name, std::ios::binary) << text;
    }

    CFakePortix m_fake;
    TL_HANDLE m_tl = nullptr;
    DEV_HANDLE m_device = nullptr;
    XML_LOADER_OPTIONS m_options;
    testsupport::CTempDir m_root;
    bool m_hadRoot = false;
    std::string m_oldRoot;
};

TEST_F(LoaderTest, CameraMemory) {
    // The explicit length of 9 keeps the three NULs, which a plain C string would lose: six bytes
    // of text and three of padding.
    m_fake.SetMemory("CAM", 0x1000, std::string("<xml/>\0\0\0", 9));
    EXPECT_EQ(Load("Local:Cam.xml;1000;9"), "<xml/>") << "padding NULs end the text";
    EXPECT_EQ(Load("LOCAL:CAM.XML;1000;6"), "<xml/>") << "the URL is lower-cased";
}

TEST_F(LoaderTest, ZippedInCameraMemoryIsUnpackedFromItsFirstEntry) {
    std::string zip = MakeZip({{"readme.txt", "first entry"}, {"camera.xml", "<xml/>"}});
    // The two entries make an archive of 231 bytes, and the URL asks for 0x2A0 = 672. The end
    // record is therefore followed by 441 NULs, and the unpacker has to find it in spite of them.
    zip.resize(0x2A0, '\0');  // the camera's memory holds more than the archive
    m_fake.SetMemory("CAM", 0x1000, zip);
    EXPECT_EQ(Load("Local:Name.zip;1000;2A0"), "first entry");
    // The length in the URL is fetched with a single read.
    EXPECT_EQ(m_fake.Calls("GCReadData"), 1);
}

TEST_F(LoaderTest, BrokenArchives) {
    // The entry holds 300 bytes, so the declared 400 starting at offset 35 would run to 435, past
    // the end of the 408-byte archive.
    const std::string text(300, 'x');
    struct CASE {
        const char* what;
        std::string zip;
    } cases[] = {
        {"bad CRC", MakeZip({{"a.xml", text}}, true)},
        {"declared size past the cap", MakeZip({{"a.xml", text}}, false, 0x7FFFFFFF)},
        {"declared size larger than the entry", MakeZip({{"a.xml", text}}, false, 400)},
        {"not a zip", std::string(200, 'z')},
    };
    for (const CASE& c : cases) {
        m_fake.SetMemory("CAM", 0x2000, c.zip);
        char url[64];
        // Address and length in a Local URL are hexadecimal without a prefix: the 408-byte
        // archives are asked for as 198.
        std::snprintf(url, sizeof(url), "Local:a.zip;2000;%zX", c.zip.size());
        EXPECT_EQ(Load(url), "!Invalid zipped XML") << c.what;
    }
}

TEST_F(LoaderTest, InstalledFilesUnderGenicamRoot) {
    // The mixed case is deliberate. URLs are lower-cased before use, so the file is found only if
    // names are compared without regard to case.
    Install("Cameras", "Camera.XML", "<camera/>");
    Install("TransportLayers", "TLCGigE_VORN_v1_0.xml", "<tl/>");
    // The root must work with and without a slash at its end.
    for (const std::string& root : {m_root.Path(), m_root.Path() + "/"}) {
        setenv("GENICAM_ROOT", root.c_str(), 1);
        EXPECT_EQ(Load("file:Camera.XML"), "<camera/>") << root;
        EXPECT_EQ(Load("File:camera.xml"), "<camera/>") << root;
        EXPECT_EQ(Load("file:TLCGigE_VORN_v1_0.xml", EXmlKind::Grabber), "<tl/>") << root;
    }
    EXPECT_EQ(Load("file:TLCGigE_VORN_v1_0.xml"), "!XML not found") << "cameras' folder";
}

TEST_F(LoaderTest, ZippedInstalledFile) {
    Install("Cameras", "cam.zip", MakeZip({{"cam.xml", "<zipped/>"}}));
    setenv("GENICAM_ROOT", m_root.Path().c_str(), 1);
    // An installed archive takes both steps: a search that ignores case finds cam.zip, and its
    // entry is then unpacked as one from camera memory would be.
    EXPECT_EQ(Load("file:CAM.ZIP"), "<zipped/>");
}

TEST_F(LoaderTest, WithoutGenicamRootTheInstalledFolderOrNothing) {
    Install("Cameras", "cam.xml", "<installed/>");
    // SetUp cleared GENICAM_ROOT and no fallback is set yet, so the loader has no folder to look
    // in although the file exists.
    EXPECT_EQ(Load("file:cam.xml"), "!XML not found");
    m_options.fallbackRoot = m_root.Path();
    EXPECT_EQ(Load("file:cam.xml"), "<installed/>");
}

TEST_F(LoaderTest, FileNamesFromTheCameraStayInTheirFolder) {
    Install("Cameras", "cam.xml", "<camera/>");
    std::ofstream(m_root.Path() + "/xml/secret.xml") << "<secret/>";
    setenv("GENICAM_ROOT", m_root.Path().c_str(), 1);
    // The part after "file:" has to be a plain name. Dots, an empty name, an absolute path and
    // separators of either kind give the same text as a file that does not exist.
    for (const char* url : {"file:../secret.xml", "file:..", "file:.", "file:", "file:/etc/passwd",
                            "file:sub/cam.xml", "file:..\\secret.xml", "file:missing.xml"}) {
        EXPECT_EQ(Load(url), "!XML not found") << url;
    }
}

TEST_F(LoaderTest, EmptyInstalledFile) {
    Install("Cameras", "empty.xml", "");
    setenv("GENICAM_ROOT", m_root.Path().c_str(), 1);
    // The file is found here, so the text is about reading and not about a missing file.
    EXPECT_EQ(Load("file:empty.xml"), "!Error reading XML");
}

TEST_F(LoaderTest, UnusableUrls) {
    // Without a colon the whole lower-cased URL is reported as the prefix. Numbers must be bare
    // hexadecimal digits, so "-10" and "0x1000" fail. FFFFFFF0 plus 100 ends beyond 32-bit
    // addresses. Length 4000001 is one byte over 64 MiB and is the one case with the out-of-memory
    // text.
    struct CASE {
        const char* url;
        const char* text;
    } cases[] = {
        {"NoColonAtAll.XML", "!Invalid XML URL prefix: nocolonatall.xml"},
        {"HTTP://example/cam.xml", "!Invalid XML URL prefix: http"},
        {"", "!Invalid XML URL prefix: "},
        {"Local:cam.xml;1000", "!Failed to read XML"},
        {"Local:cam.xml;zz;10", "!Failed to read XML"},
        {"Local:cam.xml;1000;-10", "!Failed to read XML"},
        {"Local:cam.xml;0x1000;10", "!Failed to read XML"},
        {"Local:cam.xml;1000;0", "!Failed to read XML"},
        {"Local:cam.xml;1000;123456789", "!Failed to read XML"},
        {"Local:cam.xml;FFFFFFF0;100", "!Failed to read XML"},
        {"Local:cam.xml;0;4000001", "!Out of memory"},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(Load(c.url), c.text) << c.url;
    }
    EXPECT_EQ(m_fake.Calls("GCReadData"), 0) << "nothing is read for an unusable URL";
}

TEST_F(LoaderTest, FlatInterfaceFailures) {
    int hidden = 0;
    m_options.beforeFlatError = [&hidden] { ++hidden; };
    // The flat interface's error name is appended when a call fails. The unusable URLs above give
    // the bare text because no read is attempted.
    m_fake.Inject("GCReadData", GC_ERR_TIMEOUT);
    EXPECT_EQ(Load("Local:cam.xml;1000;10"), "!Failed to read XML: GC_ERR_TIMEOUT");
    m_fake.Inject("GCGetURL", GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(Load("Local:cam.xml;1000;10"), "!Failed to get URL: GC_ERR_INVALID_BUFFER_SIZE");
    // The manufacturer is asked for even when the description lies in camera memory, so this
    // failure stops a Local URL too.
    m_fake.Inject("DevGetInfo", GC_ERR_ERROR);
    EXPECT_EQ(Load("Local:cam.xml;1000;10"), "!Failed to get device manufacturer: GC_ERR_ERROR");
    // A grabber's manufacturer comes from GCInfo, not DevGetInfo, hence the change of kind.
    m_fake.Inject("GCInfo", GC_ERR_ERROR);
    EXPECT_EQ(Load("file:tl.xml", EXmlKind::Grabber),
              "!Failed to get grabber manufacturer: GC_ERR_ERROR");
    EXPECT_EQ(hidden, 4) << "the wait dialog hides before each";
}

TEST(XmlFolder, SeparatorAddedOnlyWhenMissing) {
    EXPECT_EQ(XmlFolder("/opt/genicam", EXmlKind::Device), "/opt/genicam/xml/Cameras/Vorn");
    EXPECT_EQ(XmlFolder("/opt/genicam/", EXmlKind::Grabber),
              "/opt/genicam/xml/TransportLayers/Vorn");
}

// The node maps of a camera window, from the fake camera and the installed transport-layer
// description.
class NodeMapsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument is the number of stream channels, which the first test expects to read
        // back as 4.
        snapviewtest::AddCamera(m_fake, "Filter\\eth1", "CAM", 0, 4);
        m_fake.TLOpen(&m_tl);
        IF_HANDLE iface = nullptr;
        m_fake.TLOpenInterface(m_tl, "Filter\\eth1", &iface);
        m_fake.TLOpenDevice(iface, "CAM", DEVICE_ACCESS_NONE, &m_device);
        // The transport layer's description is an installed file and needs this root. The camera's
        // own comes from the fake camera.
        m_options.fallbackRoot = SNAPVIEW_GENICAM_ROOT;
    }

    CFakePortix m_fake;
    TL_HANDLE m_tl = nullptr;
    DEV_HANDLE m_device = nullptr;
    XML_LOADER_OPTIONS m_options;
};

TEST_F(NodeMapsTest, BothMapsConnectedAndTheChannelCountRead) {
    const auto maps = SetUpNodeMaps(m_fake, m_tl, m_device, m_options);
    EXPECT_EQ(maps->streamChannels, 4u);
    EXPECT_EQ(maps->cameraPortName, "Device") << "the camera's description has a node Device";
    EXPECT_EQ(maps->deviceXml, std::string(vcam::BuiltInDescription()));
    // GetFeature raises an exception for a missing name, so a null pointer here means a node of
    // another type.
    auto* width = dynamic_cast<GenApi::IInteger*>(GetFeature(*maps->camera, "Width"));
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->GetValue(), 640);
    // The transport layer's registers through the grabber port, in the host's byte order.
    const uint32_t retries = 7;
    // Written after the maps were built: GetValue must go through the port to the memory as it is
    // now, not to a value kept from set-up.
    m_fake.SetTransportLayerMemory(8, std::string(reinterpret_cast<const char*>(&retries), 4));
    auto* count = dynamic_cast<GenApi::IInteger*>(GetFeature(*maps->grabber, "NumberOfRetries"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->GetValue(), 7);
    auto* heartbeat =
        dynamic_cast<GenApi::IEnumeration*>(GetFeature(*maps->grabber, "HeartBeatMgmt"));
    ASSERT_NE(heartbeat, nullptr);
    GenApi::node_vector stats;
    dynamic_cast<GenApi::IEnumeration*>(GetFeature(*maps->grabber, "StatsIds"))->GetEntries(stats);
    EXPECT_GE(stats.size(), 5u);
}

TEST_F(NodeMapsTest, MissingFeatureText) {
    const auto maps = SetUpNodeMaps(m_fake, m_tl, m_device, m_options);
    try {
        GetFeature(*maps->camera, "NoSuchFeature");
        FAIL() << "no exception";
    } catch (const GenICam::GenericException& error) {
        EXPECT_STREQ(error.GetDescription(),
                     "GenICam feature 'NoSuchFeature' is missing. Please update the XML file.");
    }
}

TEST_F(NodeMapsTest, ChannelCountReadFailure) {
    // Reads before: the description text (one read). The next one is register 0x0904.
    m_fake.Inject("GCReadData", GC_ERR_TIMEOUT, "CAM", 1);
    try {
        SetUpNodeMaps(m_fake, m_tl, m_device, m_options);
        FAIL() << "no exception";
    } catch (const CSnapviewError& error) {
        EXPECT_STREQ(error.what(),
                     "Unable to obtain the number of supported video streams: GC_ERR_TIMEOUT");
    }
}

TEST_F(NodeMapsTest, PortsRaiseAccessExceptionsWithTheirTexts) {
    _CCameraPort camera(m_fake, m_device);
    _GrabberPort grabber(m_fake, m_tl);
    uint8_t bytes[4];
    // Source name and line belong to what the exceptions promise. They are fixed numbers, so
    // moving the port code about must not change them.
    struct CASE {
        GenApi::IPort* port;
        bool write;
        const char* text;
        unsigned line;
    } cases[] = {{&camera, false, "Failure reading device data", 77},
                 {&camera, true, "Failure writing device data", 83},
                 {&grabber, false, "Failure reading grabber data", 109},
                 {&grabber, true, "Failure writing grabber data", 115}};
    for (const CASE& c : cases) {
        m_fake.Inject(c.write ? "GCWriteData" : "GCReadData", GC_ERR_ERROR);
        try {
            if (c.write) {
                c.port->Write(bytes, 0, 4);
            } else {
                c.port->Read(bytes, 0, 4);
            }
            // ADD_FAILURE, unlike FAIL, lets the remaining cases run.
            ADD_FAILURE() << c.text;
        } catch (const GenICam::AccessException& error) {
            EXPECT_STREQ(error.GetDescription(), c.text);
            EXPECT_STREQ(error.GetSourceFileName(), "VideoWindow");
            EXPECT_EQ(error.GetSourceLine(), c.line);
        }
    }
    // No error is injected for this call, so it is the port itself that refuses the negative
    // length.
    EXPECT_THROW(camera.Read(bytes, 0, -1), GenICam::AccessException);
    EXPECT_EQ(camera.GetAccessMode(), GenApi::RW);
}

}  // namespace
