// The virtual camera's own description file, loaded into our node map and driven through a
// port that speaks GVCP to the camera device directly: every feature the file declares must
// be readable from the registers the camera really has, and writes must land in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "genicam/GenApi.h"
#include "gev/PixelFormats.h"
#include "tests/vcam/DeviceClient.h"
#include "tools/vcam/CameraDevice.h"
#include "tools/vcam/DescriptionFile.h"

namespace {

using namespace GenApi;

// A GenICam port over GVCP memory access. Ranges are widened to whole 4-byte words, as
// READMEM and WRITEMEM require, with a read-modify-write for partial words.
class CGvcpPort : public IPort {
public:
    explicit CGvcpPort(vcamtest::CGvcpClient& client) : m_client(client) {}

    EAccessMode GetAccessMode() const override { return RW; }

    // Fetches the surrounding words and copies out the part asked for. Two bytes at 0x106 read the
    // word at 0x104 and copy from offset 2.
    void Read(void* buffer, int64_t address, int64_t length) override {
        const std::vector<uint8_t> words = ReadWords(address, length);
        std::memcpy(buffer, words.data() + (address - AlignDown(address)), length);
    }

    void Write(const void* buffer, int64_t address, int64_t length) override {
        // The read comes first even for an aligned range, so a failed read throws before anything
        // is written.
        std::vector<uint8_t> words = ReadWords(address, length);
        std::memcpy(words.data() + (address - AlignDown(address)), buffer, length);
        const int64_t start = AlignDown(address);
        for (size_t done = 0; done < words.size();) {
            // A range longer than kMaxMemBytes goes out as several writes. If a later one fails,
            // the earlier ones have already reached the camera.
            const size_t chunk = std::min(gvcp::kMaxMemBytes, words.size() - done);
            std::vector<uint8_t> piece(words.begin() + done, words.begin() + done + chunk);
            const vcamtest::ACK ack = m_client.WriteMem(static_cast<uint32_t>(start + done), piece);
            if (!ack.answered || ack.status != gvcp::GEV_STATUS_SUCCESS) {
                GENICAM_THROW(AccessException, "WRITEMEM at ", start + done, " failed, status ",
                              ack.status);
            }
            done += chunk;
        }
    }

private:
    static int64_t AlignDown(int64_t value) { return value & ~int64_t{3}; }

    std::vector<uint8_t> ReadWords(int64_t address, int64_t length) {
        const int64_t start = AlignDown(address);
        // Rounds the end up as the start is rounded down: 3 bytes at address 6 end at 9, which
        // becomes 12, so the 8 bytes from 4 to 12 are read.
        const int64_t end = (address + length + 3) & ~int64_t{3};
        std::vector<uint8_t> words = m_client.ReadAll(static_cast<uint32_t>(start), end - start);
        // The callers copy at offsets computed from the full range, so a short answer has to throw
        // here rather than let them run past the vector.
        if (words.size() != static_cast<size_t>(end - start)) {
            GENICAM_THROW(AccessException, "READMEM of ", end - start, " bytes at ", start,
                          " failed");
        }
        return words;
    }

    vcamtest::CGvcpClient& m_client;
};

class VcamNodeMapTest : public ::testing::Test {
protected:
    VcamNodeMapTest() : m_device(vcam::CAMERA_CONFIG{}), m_client(m_device, {0x7F000001, 50000}) {}

    void SetUp() override {
        ASSERT_TRUE(m_device.IsValid());
        // Control comes before any feature access, because a GigE Vision camera takes register
        // writes from the application that holds control. The description is then loaded before
        // connecting, as it declares the port node that m_port is attached to.
        ASSERT_EQ(m_client.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
        m_map._LoadXMLFromString(gcstring(std::string(vcam::BuiltInDescription())));
        m_map._Connect(&m_port);
    }

    template <typename T>
    CPointer<T> Get(const char* name) {
        // CPointer casts to the interface T, so the check fails both for an unknown name and for a
        // node of another type.
        CPointer<T> node(m_map._GetNode(name));
        EXPECT_TRUE(node.IsValid()) << name;
        return node;
    }

    // Declaration order matters: the client is built on the device, the port keeps a reference to
    // the client, and the map is connected to the port. Destruction runs in reverse, so the map
    // goes first.
    vcam::CCameraDevice m_device;
    vcamtest::CDeviceClient m_client;
    CGvcpPort m_port{m_client};
    CNodeMapRef m_map;
};

TEST_F(VcamNodeMapTest, IdentityFeaturesMatchTheBootstrapRegisters) {
    EXPECT_EQ(std::string(Get<IString>("DeviceVendorName")->GetValue().c_str()), "VORN");
    EXPECT_EQ(std::string(Get<IString>("DeviceModelName")->GetValue().c_str()), "VirtualCamera");
    EXPECT_EQ(std::string(Get<IString>("DeviceID")->GetValue().c_str()), "VC000001");
    EXPECT_EQ(Get<IInteger>("Width")->GetValue(), 640);
    EXPECT_EQ(Get<IInteger>("Height")->GetValue(), 480);
    EXPECT_EQ(
        std::string(Get<IEnumeration>("PixelFormat")->GetCurrentEntry()->GetSymbolic().c_str()),
        "Mono8");
}

// Walks the category tree from Root, as a feature browser does, and reads every readable
// feature: a node that names a register the camera lacks, or a formula that does not
// evaluate, shows up here.
TEST_F(VcamNodeMapTest, EveryReadableFeatureOfTheTreeReads) {
    // A feature can be listed in several categories. Recording names at first sight reads each one
    // once and also ends the walk if categories refer to each other.
    std::set<std::string> seen;
    std::vector<ICategory*> pending{static_cast<ICategory*>(Get<ICategory>("Root"))};
    size_t readCount = 0;
    while (!pending.empty()) {
        ICategory* category = pending.back();
        pending.pop_back();
        value_vector features;
        category->GetFeatures(features);
        for (IValue* feature : features) {
            INode* node = dynamic_cast<INode*>(feature);
            ASSERT_NE(node, nullptr);
            const std::string name = node->GetName().c_str();
            if (!seen.insert(name).second) {
                continue;
            }
            if (auto* sub = dynamic_cast<ICategory*>(feature)) {
                pending.push_back(sub);
                continue;
            }
            // Commands are only asked whether they are done, never executed, so the walk starts
            // nothing in the camera.
            if (auto* command = dynamic_cast<ICommand*>(feature)) {
                EXPECT_NO_THROW(command->IsDone()) << name;
                continue;
            }
            // Features that are write-only, unavailable or not implemented in the current state
            // are passed over and not counted.
            const EAccessMode mode = node->GetAccessMode();
            if (mode == RO || mode == RW) {
                EXPECT_NO_THROW(feature->ToString()) << name;
                ++readCount;
            }
        }
    }
    // Without a minimum count, a tree that yielded almost no features would pass unnoticed.
    EXPECT_GT(readCount, 20u);
    EXPECT_TRUE(seen.count("Width"));
    EXPECT_TRUE(seen.count("TLParamsLocked"));
}

TEST_F(VcamNodeMapTest, WritesReachTheCameraStreamSettings) {
    Get<IInteger>("Width")->SetValue(320);
    Get<IInteger>("Height")->SetValue(240);
    Get<IEnumeration>("PixelFormat")->FromString("Mono16");
    // Taken from the device itself and not through the node map, so a value that only sat in the
    // map's cache would not pass.
    const vcam::STREAM_SETTINGS settings = m_device.StreamSettings();
    EXPECT_EQ(settings.width, 320u);
    EXPECT_EQ(settings.height, 240u);
    EXPECT_EQ(settings.pixelFormat, static_cast<uint32_t>(gvsp::PIX_MONO16));
    EXPECT_EQ(Get<IInteger>("Width")->GetValue(), 320);
}

TEST_F(VcamNodeMapTest, LockedTransportParametersMakeTheImageFormatReadOnly) {
    // The same pointer is queried before and after each write to TLParamsLocked, so its access
    // mode has to follow the lock without the node being fetched again.
    CIntegerPtr width = Get<IInteger>("Width");
    EXPECT_EQ(width->GetAccessMode(), RW);
    Get<IInteger>("TLParamsLocked")->SetValue(1);
    EXPECT_EQ(width->GetAccessMode(), RO);
    EXPECT_THROW(width->SetValue(320), GenICam::AccessException);
    // Still the default width, which shows that the refused write never reached the registers.
    EXPECT_EQ(m_device.StreamSettings().width, 640u);
    Get<IInteger>("TLParamsLocked")->SetValue(0);
    EXPECT_EQ(width->GetAccessMode(), RW);
}

TEST_F(VcamNodeMapTest, OutOfRangeWritesAreRefusedBeforeTheCamera) {
    CIntegerPtr width = Get<IInteger>("Width");
    // The two writes break different rules: the first goes past the maximum, while 322 is within
    // range but falls between the valid steps 320 and 324.
    EXPECT_THROW(width->SetValue(width->GetMax() + 4), GenICam::OutOfRangeException);
    EXPECT_THROW(width->SetValue(322), GenICam::OutOfRangeException);  // increment 4
    EXPECT_EQ(m_device.StreamSettings().width, 640u);
}

}  // namespace
