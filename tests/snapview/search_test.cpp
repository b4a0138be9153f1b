// The device search and the change poll over the fake flat interface: tree content, device
// images from the control-privilege register, tooltips, failures and the poll's answers.
#include <gtest/gtest.h>

#include "snapview/app/Status.h"
#include "snapview/mainwnd/DeviceSearch.h"
#include "tests/snapview/SnapviewTestSupport.h"

namespace {

using namespace snapview;
using snapviewtest::AddCamera;

// Only the first backslash splits, so later ones stay in the label: "Filter\a\b" gives "Filter"
// and "a\b". A name without one serves as both group and label, so neither comes out empty.
TEST(SplitInterfaceName, AtTheFirstBackslashOrNotAtAll) {
    struct CASE {
        const char* name;
        const char* group;
        const char* label;
    } cases[] = {{"Filter\\eth0", "Filter", "eth0"},
                 {"Filter\\a\\b", "Filter", "a\\b"},
                 {"lonely", "lonely", "lonely"}};
    for (const CASE& c : cases) {
        std::string group, label;
        SplitInterfaceName(c.name, group, label);
        EXPECT_EQ(group, c.group) << c.name;
        EXPECT_EQ(label, c.label) << c.name;
    }
}

// The values 0 and 3 show the device as free and 1 as inaccessible, all without a write. The value
// 2 does not decide by itself: the search writes it back, and the answer to that write tells a
// free device from a controlled one, which still counts as openable.
TEST(DeviceSearch, ImagesFollowTheControlPrivilege) {
    struct CASE {
        uint32_t privilege;
        bool refuseWrite;
        int image;
        bool openable;
    } cases[] = {{0, false, IMAGE_DEVICE_FREE, true},
                 {1, false, IMAGE_DEVICE_INACCESSIBLE, false},
                 {2, true, IMAGE_DEVICE_CONTROLLED, true},
                 {2, false, IMAGE_DEVICE_FREE, true},
                 {3, false, IMAGE_DEVICE_FREE, true}};
    for (const CASE& c : cases) {
        CFakePortix fake;
        AddCamera(fake, "Filter\\eth1", "CAM", c.privilege);
        if (c.refuseWrite) {
            fake.Inject("GCWriteData", GC_ERR_ACCESS_DENIED, "CAM");
        }
        const SEARCH_RESULT result = SearchDevices(fake, nullptr, "host");
        ASSERT_EQ(result.error, "");
        ASSERT_EQ(result.interfaces.size(), 1u);
        ASSERT_EQ(result.interfaces[0].devices.size(), 1u);
        const SEARCH_DEVICE& device = result.interfaces[0].devices[0];
        EXPECT_EQ(device.image, c.image) << "privilege " << c.privilege;
        EXPECT_EQ(device.openable, c.openable) << "privilege " << c.privilege;
        if (c.privilege == 2) {
            EXPECT_EQ(fake.Calls("GCWriteData"), 1) << "the value 2 is written back";
        } else {
            EXPECT_EQ(fake.Calls("GCWriteData"), 0);
        }
        // Checked for every row, so the path with the refused write has to give its handle back as
        // well.
        EXPECT_EQ(fake.OpenDevices(), 0) << "the probe closes the device again";
    }
}

// A failed read is answered like the value 1: the device stays in the tree but cannot be opened.
// The last argument of Inject lets that many matching calls pass first, so a further register read
// ahead of the privilege would shift the failure, and the 4 would have to change with it.
TEST(DeviceSearch, PrivilegeReadFailureMakesTheDeviceInaccessible) {
    CFakePortix fake;
    AddCamera(fake, "Filter\\eth1", "CAM");
    // The tooltip's four serial reads come first; the fifth read is the privilege.
    fake.Inject("GCReadData", GC_ERR_TIMEOUT, "CAM", 4);
    const SEARCH_RESULT result = SearchDevices(fake, nullptr, "host");
    EXPECT_EQ(result.interfaces[0].devices[0].image, IMAGE_DEVICE_INACCESSIBLE);
    EXPECT_FALSE(result.interfaces[0].devices[0].openable);
}

TEST(DeviceSearch, TooltipInItsFormat) {
    CFakePortix fake;
    AddCamera(fake, "Filter\\eth1", "VORN::VirtualCamera::MAC00:30:53:0A:0B:0C");
    const SEARCH_RESULT result = SearchDevices(fake, nullptr, "host");
    // The last field of the XML line is the size of the description in upper-case hexadecimal,
    // without prefix or leading zeros. Computing it here keeps the expected text right when the
    // built-in description changes.
    const std::string url = "Local:VirtualCamera.xml;100000;" + [] {
        char size[16];
        std::snprintf(size, sizeof(size), "%zX", vcam::BuiltInDescription().size());
        return std::string(size);
    }();
    EXPECT_EQ(result.interfaces[0].devices[0].tooltip,
              "VORN::VirtualCamera::MAC00:30:53:0A:0B:0C\n\nVendor: VORN\nModel: "
              "VirtualCamera\nVersion: 1.0\nID: SN0042XY\nIP: 10.213.0.2\nXML: " +
                  url);
}

// The tooltip is all or nothing: one failed item leaves it empty, even an item whose value would
// not appear in it. The image is derived from the privilege register and stays unaffected.
TEST(DeviceSearch, NoTooltipWhenAnInformationItemFails) {
    CFakePortix fake;
    AddCamera(fake, "Filter\\eth1", "CAM");
    fake.Inject("DevGetInfo", GC_ERR_ERROR, "CAM", 3);  // the transport type, not shown
    const SEARCH_RESULT result = SearchDevices(fake, nullptr, "host");
    EXPECT_EQ(result.interfaces[0].devices[0].tooltip, "");
    EXPECT_EQ(result.interfaces[0].devices[0].image, IMAGE_DEVICE_FREE);
}

TEST(DeviceSearch, TreeCountsAndTheClosingOfThePreviousTransportLayer) {
    CFakePortix fake;
    AddCamera(fake, "Filter\\eth1", "A");
    AddCamera(fake, "Filter\\eth1", "B");
    fake.AddInterface("Socket\\lo");
    AddCamera(fake, "plain", "C");
    TL_HANDLE first = SearchDevices(fake, nullptr, "host").tl;
    const SEARCH_RESULT result = SearchDevices(fake, first, "host");
    // The first search was given no previous layer and closed none, and the second leaves its new
    // layer open, so the only close is that of the handed-over handle. The count is read before
    // the direct TLClose below, which could add to it.
    EXPECT_EQ(fake.Calls("TLClose"), 1);
    EXPECT_EQ(fake.TLClose(first), GC_ERR_INVALID_HANDLE) << "already closed";
    EXPECT_TRUE(result.rootInserted);
    EXPECT_EQ(result.computerName, "host");
    EXPECT_EQ(result.interfaceCount, 3u);
    // The counts stand in the order of the interfaces, and an interface without devices keeps its
    // place with a 0: two on eth1, none on lo, one on plain.
    EXPECT_EQ(result.deviceCounts, (std::vector<uint32_t>{2, 0, 1}));
    ASSERT_EQ(result.interfaces.size(), 3u);
    EXPECT_EQ(result.interfaces[1].group, "Socket");
    EXPECT_EQ(result.interfaces[1].label, "lo");
    EXPECT_EQ(result.interfaces[2].group, "plain");
    EXPECT_EQ(result.interfaces[2].label, "plain");
    EXPECT_EQ(result.interfaces[2].fullName, "plain");
}

TEST(DeviceSearch, FailureOnTheSecondInterfaceKeepsTheFirstAndSaysWhat) {
    struct CASE {
        const char* function;
        std::string text;
    } cases[] = {
        {"TLOpenInterface", "Failed to open interface: GC_ERR_ACCESS_DENIED"},
        {"TLGetNumDevices", "Failed to get the number of the devices: GC_ERR_ACCESS_DENIED"},
        {"TLGetInterfaceName", "Failed to obtain interface name: GC_ERR_ACCESS_DENIED"},
    };
    for (const CASE& c : cases) {
        CFakePortix fake;
        AddCamera(fake, "Filter\\eth1", "A");
        AddCamera(fake, "Filter\\eth2", "B");
        // The fault is tied to the second interface's name, so the same function still succeeds
        // for the first.
        fake.Inject(c.function, GC_ERR_ACCESS_DENIED, "Filter\\eth2");
        const SEARCH_RESULT result = SearchDevices(fake, nullptr, "host");
        EXPECT_EQ(result.error, c.text);
        // The list is only bounded from below, so the second interface may or may not be in it
        // already when its call fails. The counts are exact: the failed interface adds none.
        ASSERT_GE(result.interfaces.size(), 1u) << c.function;
        ASSERT_EQ(result.interfaces[0].devices.size(), 1u);
        EXPECT_EQ(result.interfaces[0].devices[0].name, "A");
        EXPECT_EQ(result.deviceCounts.size(), 1u) << c.function;
    }
}

TEST(DeviceSearch, OpeningPortixFails) {
    CFakePortix fake;
    fake.Inject("TLOpen", GC_ERR_ERROR);
    const SEARCH_RESULT result = SearchDevices(fake, nullptr, "host");
    EXPECT_EQ(result.error, "Failed to open Portix: GC_ERR_ERROR");
    EXPECT_FALSE(result.rootInserted);
}

TEST(DeviceSearch, ClosingTheProbeInterfaceFails) {
    CFakePortix fake;
    AddCamera(fake, "Filter\\eth1", "A");
    // The first close is the probe's second handle.
    fake.Inject("TLCloseInterface", GC_ERR_INVALID_HANDLE);
    const SEARCH_RESULT result = SearchDevices(fake, nullptr, "host");
    EXPECT_EQ(result.error, "Failed to close interface: GC_ERR_INVALID_HANDLE");
}

// The poll compares what the layer reports now with the counts kept from the search. The result is
// not refreshed in between, so each answer is measured against one interface with one device.
TEST(ChangePoll, AnswersFromTheCounts) {
    CFakePortix fake;
    AddCamera(fake, "Filter\\eth1", "A");
    const SEARCH_RESULT result = SearchDevices(fake, nullptr, "host");
    EXPECT_FALSE(ConfigurationChanged(fake, result.tl, result.interfaceCount, result.deviceCounts));
    AddCamera(fake, "Filter\\eth1", "B");
    EXPECT_TRUE(ConfigurationChanged(fake, result.tl, result.interfaceCount, result.deviceCounts));
    // Taking B away brings the device count back to 1, so the next answer can only come from the
    // interface count, 2 against 1.
    fake.RemoveDevice("Filter\\eth1", "B");
    fake.AddInterface("Filter\\eth9");
    EXPECT_TRUE(ConfigurationChanged(fake, result.tl, result.interfaceCount, result.deviceCounts));
}

// The edges of the named range are tried: 0 and -11 have names, while 1 and -12 just outside give
// an empty string and not a null pointer.
TEST(Status, NamesAndTheErrorForm) {
    EXPECT_STREQ(StatusName(0), "GC_ERR_SUCCESS");
    EXPECT_STREQ(StatusName(-6), "GC_ERR_ERROR");
    EXPECT_STREQ(StatusName(-11), "GC_ERR_FILE_IO");
    EXPECT_STREQ(StatusName(-12), "");
    EXPECT_STREQ(StatusName(1), "");
    EXPECT_EQ(FlatError("Failed to open device", -8), "Failed to open device: GC_ERR_TIMEOUT");
}

// The first array has no terminator, so only the given size can end the text after four
// characters. In the second the zero ends it early, and the characters behind it are dropped.
TEST(BoundedText, NeverPastTheBuffer) {
    const char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(BoundedText(full, sizeof(full)), "abcd");
    const char shorter[4] = {'a', '\0', 'c', 'd'};
    EXPECT_EQ(BoundedText(shorter, sizeof(shorter)), "a");
}

}  // namespace
