// The main window offscreen on the fake flat interface: the start-up search and its tree,
// -Embedding, failures and their texts, open-or-raise, windows sharing a device, the
// confirmation before windows close, and the change poll.
#include <gtest/gtest.h>

#include <QImage>
#include <QSysInfo>

#include "snapview/app/Icons.h"
#include "snapview/camwnd/Commands.h"
#include "tests/snapview/SnapviewHarness.h"

namespace {

using namespace snapview;
using snapviewtest::AddCamera;
using snapviewtest::CHarness;
using snapviewtest::WaitUntil;

// Searches all levels for the exact text and returns the first match, or null if there is none.
// Names used in these tests must therefore be unique in the tree. Because null is a normal answer,
// it also serves as a condition to wait on.
QTreeWidgetItem* Find(QTreeWidget* tree, const QString& text) {
    const auto items = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return items.isEmpty() ? nullptr : items.front();
}

// QIcon has no equality operator, so both icons are drawn at 16 by 16 and their pixels compared.
// This tells states apart only while their images differ.
bool HasImage(QTreeWidgetItem* item, int image) {
    return item->icon(0).pixmap(16, 16).toImage() == TreeImage(image).toImage();
}

class MainWindowTest : public ::testing::Test {
protected:
    // One camera for each state the tree can show. FREE can be opened and has two stream channels,
    // HELD is reported as not accessible, and REFUSES turns down register writes, which the search
    // shows as controlled by someone else. REFUSES sits on the last interface, so it is also the
    // last one found.
    void AddCameras(CHarness& harness) {
        AddCamera(harness.Fake(), "Filter\\eth1", "FREE", 0, 2);
        AddCamera(harness.Fake(), "Filter\\eth1", "HELD", 1);
        AddCamera(harness.Fake(), "Filter\\eth2", "REFUSES", 2);
        harness.Fake().Inject("GCWriteData", GC_ERR_ACCESS_DENIED, "REFUSES", 0, -1);
    }
};

TEST_F(MainWindowTest, StartUpSearchFillsTheTree) {
    // Without the embedding argument the window searches by itself, so the test only waits.
    // REFUSES is found last, and once it is in the tree the others are there as well.
    CHarness harness;
    AddCameras(harness);
    harness.Start();
    ASSERT_TRUE(WaitUntil([&] { return Find(harness.Window().Tree(), "REFUSES") != nullptr; }));
    QTreeWidget* tree = harness.Window().Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), QSysInfo::machineHostName());
    EXPECT_TRUE(HasImage(root, IMAGE_COMPUTER));
    ASSERT_EQ(root->childCount(), 1) << "one group for both filter interfaces";
    QTreeWidgetItem* group = root->child(0);
    EXPECT_EQ(group->text(0), "Filter");
    EXPECT_TRUE(HasImage(group, IMAGE_GROUP));
    ASSERT_EQ(group->childCount(), 2);
    // "Filter\eth1" is split at the backslash: the first part names the group and the second the
    // interface below it.
    EXPECT_EQ(group->child(0)->text(0), "eth1");
    EXPECT_TRUE(HasImage(group->child(0), IMAGE_INTERFACE));

    EXPECT_TRUE(HasImage(Find(tree, "FREE"), IMAGE_DEVICE_FREE));
    EXPECT_TRUE(HasImage(Find(tree, "HELD"), IMAGE_DEVICE_INACCESSIBLE));
    EXPECT_TRUE(HasImage(Find(tree, "REFUSES"), IMAGE_DEVICE_CONTROLLED));
    EXPECT_TRUE(Find(tree, "FREE")->toolTip(0).startsWith("FREE\n\nVendor: VORN\n"));

    EXPECT_EQ(tree->currentItem(), Find(tree, "REFUSES")) << "the last device found is selected";
    EXPECT_TRUE(harness.Window().OpenLinkEnabled());
    tree->setCurrentItem(Find(tree, "HELD"));
    EXPECT_FALSE(harness.Window().OpenLinkEnabled()) << "not accessible: no device entry";
    tree->setCurrentItem(Find(tree, "eth1"));
    EXPECT_FALSE(harness.Window().OpenLinkEnabled());
    // The end state of a search: the change poll runs again, the wait dialog is gone and no
    // message was shown.
    EXPECT_TRUE(harness.Window().PollTimerActive());
    EXPECT_EQ(harness.Window().WaitDialog(), nullptr);
    EXPECT_TRUE(harness.Prompts().boxes.empty());
}

TEST_F(MainWindowTest, EmbeddingWaitsForASearchToBeAskedFor) {
    CHarness harness(true);
    AddCameras(harness);
    harness.Start();
    harness.Settle();
    // The condition is never true, so this simply lets 200 ms pass in which an unwanted search
    // could begin.
    WaitUntil([] { return false; }, 200);
    EXPECT_EQ(harness.Fake().Calls("TLOpen"), 0);
    EXPECT_EQ(harness.Window().Tree()->topLevelItemCount(), 0);
    ASSERT_TRUE(harness.Search());
    EXPECT_NE(Find(harness.Window().Tree(), "FREE"), nullptr);
}

TEST_F(MainWindowTest, FailureOnTheSecondInterfaceKeepsTheFirstAndShowsTheText) {
    CHarness harness(true);
    AddCameras(harness);
    // The error is tied to eth2, so eth1 is searched normally before it strikes.
    harness.Fake().Inject("TLGetNumDevices", GC_ERR_ERROR, "Filter\\eth2");
    harness.Start();
    ASSERT_TRUE(harness.Search());
    ASSERT_EQ(harness.Prompts().boxes.size(), 1u);
    EXPECT_EQ(harness.Prompts().boxes[0].caption, "Error");
    EXPECT_EQ(harness.Prompts().boxes[0].text,
              "Failed to get the number of the devices: GC_ERR_ERROR");
    EXPECT_EQ(harness.Prompts().boxes[0].icon, EIcon::Error);
    EXPECT_NE(Find(harness.Window().Tree(), "FREE"), nullptr);
    // The interface stays in the tree although its device count could not be read.
    EXPECT_NE(Find(harness.Window().Tree(), "eth2"), nullptr);
    // A failed search must release the busy state, otherwise every later search would return at
    // once without doing anything.
    EXPECT_FALSE(harness.Window().Busy()) << "another search can run";
    EXPECT_EQ(harness.Window().WaitDialog(), nullptr);
    harness.Fake().ClearInjections();
    ASSERT_TRUE(harness.Search());
    EXPECT_NE(Find(harness.Window().Tree(), "REFUSES"), nullptr);
}

TEST_F(MainWindowTest, OpenOrRaiseWithoutASecondOpen) {
    CHarness harness(true);
    AddCameras(harness);
    harness.Start();
    ASSERT_TRUE(harness.Search());
    // Counted after the search, which may open devices itself, so that only the difference matters
    // below.
    const int opens = harness.Fake().Calls("TLOpenDevice");
    harness.Window().SelectDevice("FREE");
    harness.Window().OpenSelectedDevice();
    // OpenSelectedDevice returns while the device is still being opened. The dialog is therefore
    // visible here, and its disappearance marks the end.
    ASSERT_NE(harness.Window().WaitDialog(), nullptr);
    EXPECT_EQ(harness.Window().WaitDialog()->Text(), "Opening device...");
    ASSERT_TRUE(WaitUntil([&] { return harness.Window().WaitDialog() == nullptr; }));
    ASSERT_NE(harness.Window().CurrentCameraWindow(), nullptr);
    const int64_t id = harness.Window().CurrentCameraWindow()->WindowId();
    ASSERT_GT(id, 0);
    CVideoWindow* window = harness.Window().CurrentCameraWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->WindowId(), id);
    EXPECT_EQ(window->windowTitle(), "VORN::VirtualCamera::MAC00:30:53:0A:0B:0C [Video stream 0]");
    EXPECT_EQ(harness.Fake().Calls("TLOpenDevice"), opens + 1);
    EXPECT_FALSE(harness.Window().PollTimerActive()) << "no poll while a current window exists";

    // Getting the same id back proves that the existing window was used, and the unchanged count
    // that the device was not opened again.
    EXPECT_EQ(harness.Open("FREE"), id) << "brought forward";
    EXPECT_EQ(harness.Fake().Calls("TLOpenDevice"), opens + 1);
    EXPECT_EQ(harness.Window().CameraWindowCount(), 1u);
    EXPECT_EQ(harness.Fake().OpenDevices(), 1);
}

TEST_F(MainWindowTest, TwoWindowsOfOneDeviceCloseItOnce) {
    CHarness harness(true);
    AddCameras(harness);
    harness.Start();
    ASSERT_TRUE(harness.Search());
    ASSERT_GT(harness.Open("FREE"), 0);
    CVideoWindow* first = harness.Window().CurrentCameraWindow();
    // The command for stream 1 opens a second window on the same device. FREE was given two
    // channels, so streams 0 and 1 both exist.
    first->Action(StreamCommand(1))->trigger();
    ASSERT_TRUE(WaitUntil([&] { return harness.Window().CameraWindowCount() == 2; }));
    CVideoWindow* second = harness.Window().FindCameraWindow(first->DeviceKey(), 1);
    ASSERT_NE(second, nullptr);
    // Both windows share one device object, and the device is closed only when the last window
    // using it goes. Closing it with the first would take it away from the second.
    EXPECT_EQ(second->Device(), first->Device());
    EXPECT_EQ(second->windowTitle(), "VORN::VirtualCamera::MAC00:30:53:0A:0B:0C [Video stream 1]");
    EXPECT_EQ(harness.Window().CurrentCameraWindow(), first) << "the new one is not current";
    EXPECT_EQ(harness.Fake().OpenDevices(), 1);

    const int closes = harness.Fake().Calls("DevClose");
    first->close();
    // The counts are read only after Settle, so that work left over from close() is done.
    harness.Settle();
    EXPECT_EQ(harness.Window().CameraWindowCount(), 1u);
    // The role of current window is not handed on to the remaining one.
    EXPECT_EQ(harness.Window().CurrentCameraWindow(), nullptr);
    EXPECT_EQ(harness.Fake().Calls("DevClose"), closes);
    EXPECT_EQ(harness.Fake().OpenDevices(), 1) << "the second window still holds the device";
    second->close();
    harness.Settle();
    EXPECT_EQ(harness.Fake().Calls("DevClose"), closes + 1);
    EXPECT_EQ(harness.Fake().OpenDevices(), 0);
}

TEST_F(MainWindowTest, SearchAsksBeforeClosingCameraWindows) {
    CHarness harness(true);
    AddCameras(harness);
    harness.Start();
    ASSERT_TRUE(harness.Search());
    ASSERT_GT(harness.Open("FREE"), 0);
    const int searches = harness.Fake().Calls("TLOpen");
    harness.Prompts().answers = {EAnswer::No};
    // A refused search still counts as finished, so a caller waiting for it is not left hanging.
    // Neither the windows nor the transport layer are touched.
    ASSERT_TRUE(harness.Search(true));
    ASSERT_EQ(harness.Prompts().boxes.size(), 1u);
    EXPECT_EQ(harness.Prompts().boxes[0].caption, "KVS-Software");
    EXPECT_EQ(harness.Prompts().boxes[0].text,
              "This will close all open camera windows\n\nContinue?");
    EXPECT_EQ(harness.Prompts().boxes[0].buttons, EButtons::YesNo);
    EXPECT_EQ(harness.Window().CameraWindowCount(), 1u);
    EXPECT_EQ(harness.Fake().Calls("TLOpen"), searches);

    harness.Prompts().answers = {EAnswer::Yes};
    ASSERT_TRUE(harness.Search(true));
    // The windows are gone as soon as the search has ended, while the device count is checked only
    // after Settle.
    EXPECT_EQ(harness.Window().CameraWindowCount(), 0u);
    EXPECT_EQ(harness.Fake().Calls("TLOpen"), searches + 1);
    harness.Settle();
    EXPECT_EQ(harness.Fake().OpenDevices(), 0);
}

TEST_F(MainWindowTest, ASearchWhileOneRunsDoesNothing) {
    CHarness harness(true);
    AddCameras(harness);
    harness.Start();
    int finished = 0;
    // Both searches share the counter. The second call reports back at once and makes it 1 while
    // the first still runs, and the end of the first makes it 2. A single TLOpen shows that only
    // one of them searched.
    harness.Window().SearchDevices(false, [&] { ++finished; });
    CWaitDlg* wait = harness.Window().WaitDialog();
    ASSERT_NE(wait, nullptr) << "the wait dialog shows while the worker searches";
    EXPECT_EQ(wait->windowTitle(), "Please wait...");
    EXPECT_EQ(wait->Text(), "Searching for connected devices...");
    EXPECT_EQ(wait->Position(), 2);
    harness.Window().SearchDevices(false, [&] { ++finished; });
    EXPECT_EQ(finished, 1) << "the second returns at once";
    ASSERT_TRUE(WaitUntil([&] { return finished == 2; }));
    EXPECT_EQ(harness.Fake().Calls("TLOpen"), 1);
}

TEST_F(MainWindowTest, ChangePollSearchesAgainOnlyOnAChange) {
    CHarness harness(true);
    AddCameras(harness);
    harness.Start();
    ASSERT_TRUE(harness.Search());
    int finished = 0;
    // Connected after the first search, so that one is not counted.
    QObject::connect(&harness.Window(), &CSnapviewDlg::SearchFinished, [&] { ++finished; });
    // The handler is called directly instead of waiting for the timer. The timer being active is
    // taken as the sign that the poll is over, and zero finished searches mean that it found
    // nothing new.
    harness.Window().OnPollTimer();
    ASSERT_TRUE(WaitUntil([&] { return harness.Window().PollTimerActive(); }));
    EXPECT_EQ(finished, 0);
    // A new camera on a known interface is enough of a change, and the poll then starts a full
    // search without being asked.
    AddCamera(harness.Fake(), "Filter\\eth2", "NEWCOMER");
    harness.Window().OnPollTimer();
    ASSERT_TRUE(WaitUntil([&] { return finished == 1; }));
    EXPECT_NE(Find(harness.Window().Tree(), "NEWCOMER"), nullptr);
}

TEST_F(MainWindowTest, OpenFailures) {
    CHarness harness(true);
    AddCameras(harness);
    // Added before the search so that it gets a place in the tree. The search does not mind the
    // bad URL; it matters only when the camera is opened.
    AddCamera(harness.Fake(), "Filter\\eth1", "BADURL");
    harness.Fake().SetUrl("BADURL", "http://example/cam.xml");
    harness.Start();
    ASSERT_TRUE(harness.Search());

    harness.Fake().Inject("TLOpenDevice", GC_ERR_ACCESS_DENIED, "FREE");
    // Open gives -1 when no window came of it. The poll resumes afterwards because there is still
    // no current camera window.
    EXPECT_EQ(harness.Open("FREE"), -1);
    ASSERT_EQ(harness.Prompts().boxes.size(), 1u);
    EXPECT_EQ(harness.Prompts().boxes[0].text, "Failed to open device: GC_ERR_ACCESS_DENIED");
    EXPECT_TRUE(harness.Window().PollTimerActive());

    const int closes = harness.Fake().Calls("DevClose");
    // This failure comes later than the first: the device is already open when its description
    // turns out to be unusable, so it has to be closed again, exactly once.
    EXPECT_EQ(harness.Open("BADURL"), -1);
    ASSERT_EQ(harness.Prompts().boxes.size(), 2u);
    EXPECT_EQ(harness.Prompts().boxes[1].caption, "Error");
    EXPECT_EQ(harness.Prompts().boxes[1].text, "Invalid XML URL prefix: http");
    EXPECT_EQ(harness.Window().CameraWindowCount(), 0u);
    harness.Settle();
    EXPECT_EQ(harness.Fake().Calls("DevClose"), closes + 1) << "the device of a failed window";
    EXPECT_EQ(harness.Fake().OpenDevices(), 0);
}

TEST_F(MainWindowTest, ClosingTheMainWindowAsksWhileCameraWindowsAreOpen) {
    CHarness harness(true);
    AddCameras(harness);
    harness.Start();
    ASSERT_TRUE(harness.Search());
    ASSERT_GT(harness.Open("FREE"), 0);
    harness.Window().show();
    harness.Prompts().answers = {EAnswer::No};
    // close() returns false when the window rejects the close event. After No the camera window
    // stays open as well, and after Yes both go.
    EXPECT_FALSE(harness.Window().close());
    EXPECT_EQ(harness.Window().CameraWindowCount(), 1u);
    harness.Prompts().answers = {EAnswer::Yes};
    EXPECT_TRUE(harness.Window().close());
    EXPECT_EQ(harness.Window().CameraWindowCount(), 0u);
}

}  // namespace
