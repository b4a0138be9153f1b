// The camera window offscreen: title, menu, toolbar, status bar, tooltips, the idle refresh
// of command states, stream channel windows (also of an "Unnamed Device") and the white
// balance item.
#include <gtest/gtest.h>

#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

#include "snapview/camwnd/Commands.h"
#include "snapview/camwnd/StatusTexts.h"
#include "tests/snapview/SnapviewHarness.h"

namespace {

using namespace snapview;
using snapviewtest::AddCamera;
using snapviewtest::CHarness;
using snapviewtest::WaitUntil;

// Built from the code point, so the expected texts do not depend on the encoding of this source
// file.
const QString kDegree = QString(QChar(0x00B0));

class VideoWindowTest : public ::testing::Test {
protected:
    // The camera must be known to the fake before the search can find it, and it must be found
    // before it can be opened. The checks are EXPECT because ASSERT only works in a function
    // returning void. A failure here therefore does not stop the test, and each caller checks the
    // returned window for null itself.
    CVideoWindow* OpenCamera(const std::string& name, uint32_t channels) {
        AddCamera(m_harness.Fake(), "Filter\\eth1", name, 0, channels);
        m_harness.Start();
        EXPECT_TRUE(m_harness.Search());
        EXPECT_GT(m_harness.Open(name), 0);
        return m_harness.Window().CurrentCameraWindow();
    }

    CHarness m_harness{true};
};

TEST_F(VideoWindowTest, MenuStructure) {
    CVideoWindow* window = OpenCamera("CAM", 1);
    ASSERT_NE(window, nullptr);
    QStringList menus;
    // The actions of a menu bar are its top-level menus from left to right, so the comparison also
    // fixes their order.
    for (QAction* action : window->menuBar()->actions()) {
        menus << action->text();
    }
    EXPECT_EQ(menus, QStringList({"&Video", "&Tools", "&View", "&Options"}));
    struct ITEM {
        int command;
        const char* text;
    } items[] = {{ID_VIDEO_PLAY, "&Play"},
                 {ID_VIDEO_STOP, "&Stop"},
                 {ID_STREAM_0, "&0"},
                 {StreamCommand(9), "&9"},
                 {ID_STREAM_MORE, "&More..."},
                 {ID_SAVE_SNAPSHOT, "&Save snapshot..."},
                 {ID_SAVE_MULTI_SNAPSHOT, "Save &multi snapshot"},
                 {ID_CONFIG_EXPORT, "&Export..."},
                 {ID_CONFIG_IMPORT, "&Import..."},
                 {ID_WHITE_BALANCE, "&Calculate white balance"},
                 {ID_DEVICE_PARAMETERS, "&Device parameters"},
                 {ID_VIEW_VIDEO, "&Video"},
                 {ID_VIEW_STATISTICS, "&Statistics"},
                 {ID_ZOOM_IN, "Zoom &in"},
                 {ID_ZOOM_OUT, "Zoom &out"},
                 {ID_ZOOM_FIT, "&Fit to window"},
                 {ID_ZOOM_ACTUAL, "&Actual pixels"},
                 {ID_IMAGE_TIMEOUT, "&Image timeout..."},
                 {ID_BUFFER_SIZE, "&Buffer size..."},
                 {ID_MULTICAST, "M&ulticast address..."},
                 {ID_MAX_DISPLAY_FPS, "&Max. display FPS..."}};
    // Items are found by command id, so this ties each command to its text but does not say which
    // menu holds it. The ampersand is part of the text: it marks the shortcut letter.
    for (const ITEM& item : items) {
        ASSERT_NE(window->Action(item.command), nullptr) << item.command;
        EXPECT_EQ(window->Action(item.command)->text(), item.text) << item.command;
    }
    // The degree sign is joined at run time, which keeps this text out of the table of plain
    // literals.
    EXPECT_EQ(window->Action(ID_ROTATE_LEFT)->text(), "&Left 90" + kDegree);
    EXPECT_TRUE(window->Action(ID_WHITE_BALANCE)->isVisible())
        << "the virtual camera has the four white balance features";
}

TEST_F(VideoWindowTest, ToolbarButtonsIconsAndTooltips) {
    CVideoWindow* window = OpenCamera("CAM", 1);
    ASSERT_NE(window, nullptr);
    // Found by its object name, not its title; renaming the object makes this null.
    auto* toolbar = window->findChild<QToolBar*>("toolbar");
    ASSERT_NE(toolbar, nullptr);
    std::vector<QAction*> buttons;
    int separators = 0;
    // Separators are actions too. They are taken out first so that the index of a button matches
    // its place in the expected order.
    for (QAction* action : toolbar->actions()) {
        if (action->isSeparator()) {
            ++separators;
        } else {
            buttons.push_back(action);
        }
    }
    EXPECT_EQ(separators, 4);
    const int order[] = {ID_VIDEO_PLAY,      ID_VIDEO_STOP,  ID_DEVICE_PARAMETERS, ID_VIEW_VIDEO,
                         ID_VIEW_STATISTICS, ID_ZOOM_IN,     ID_ZOOM_OUT,          ID_ZOOM_FIT,
                         ID_ZOOM_ACTUAL,     ID_ROTATE_LEFT, ID_ROTATE_RIGHT};
    // Must stop here on a mismatch: the loop indexes the array of eleven commands with the
    // button's index.
    ASSERT_EQ(buttons.size(), 11u);
    std::set<qint64> distinct;
    for (size_t i = 0; i < buttons.size(); ++i) {
        // Compares pointers: the button is the very action the window returns for the command, so
        // the enabled and checked states need no copying between them.
        EXPECT_EQ(buttons[i], window->Action(order[i])) << i;
        const QImage image = buttons[i]->icon().pixmap(22, 22).toImage();
        EXPECT_EQ(image.size(), QSize(22, 22));
        // Hashes the pixels, because two images with equal contents can still have different cache
        // keys. A null image has cache key 0, so missing icons all fall together into one entry
        // and the count drops below eleven.
        distinct.insert(image.cacheKey() == 0 ? 0
                                              : qHashBits(image.constBits(), image.sizeInBytes()));
    }
    EXPECT_EQ(distinct.size(), 11u) << "eleven different pictures";

    EXPECT_EQ(window->Action(ID_VIDEO_PLAY)->toolTip(), "Play video");
    EXPECT_EQ(window->Action(ID_ROTATE_LEFT)->toolTip(), "Rotate left 90" + kDegree);
    EXPECT_EQ(window->Action(ID_ROTATE_RIGHT)->toolTip(), "Rotate right 90" + kDegree);
    // The tooltip names what a click would do, not the present state: the video is shown at first,
    // so it offers to hide it.
    EXPECT_EQ(window->Action(ID_VIEW_VIDEO)->toolTip(), "Do not show video");
    EXPECT_EQ(window->Action(ID_VIEW_STATISTICS)->toolTip(), "Show statistics");
    EXPECT_EQ(window->Action(ID_DEVICE_PARAMETERS)->toolTip(), "Show device parameters");
    window->Action(ID_VIEW_VIDEO)->trigger();
    // The tooltip and the check mark follow the new state at the refresh, so it is forced before
    // they are read.
    window->KickIdle();
    EXPECT_EQ(window->Action(ID_VIEW_VIDEO)->toolTip(), "Show video");
    EXPECT_FALSE(window->Action(ID_VIEW_VIDEO)->isChecked());
}

TEST_F(VideoWindowTest, IdleRefreshOfAStoppedWindow) {
    CVideoWindow* window = OpenCamera("CAM", 1);
    ASSERT_NE(window, nullptr);
    window->KickIdle();
    EXPECT_TRUE(window->Action(ID_VIDEO_PLAY)->isEnabled());
    EXPECT_FALSE(window->Action(ID_VIDEO_STOP)->isEnabled());
    EXPECT_FALSE(window->Action(ID_SAVE_SNAPSHOT)->isEnabled());
    EXPECT_FALSE(window->Action(ID_SAVE_MULTI_SNAPSHOT)->isEnabled());
    EXPECT_TRUE(window->Action(ID_BUFFER_SIZE)->isEnabled());
    EXPECT_TRUE(window->Action(ID_VIEW_VIDEO)->isChecked());
    EXPECT_TRUE(window->Action(StreamCommand(0))->isEnabled());
    EXPECT_TRUE(window->Action(StreamCommand(0))->isChecked()) << "its own window exists";
    EXPECT_FALSE(window->Action(StreamCommand(1))->isEnabled()) << "one stream channel";
    EXPECT_FALSE(window->Action(StreamCommand(1))->isChecked());

    // The leading blanks belong to the texts and are compared too.
    EXPECT_EQ(window->StatusText(0), "   STOPPED");
    // The size is already there although no frame has been delivered.
    EXPECT_EQ(window->StatusText(2), " 640 x 480");
    EXPECT_EQ(window->StatusText(4), "");
    EXPECT_EQ(window->StatusText(7), " 100 %");
    EXPECT_EQ(window->StatusText(8), " 0" + kDegree);
    // Right counts up and left counts down: 90 + 90 - 90 = 90. A left turn that was ignored would
    // give 180, one taken for a right turn 270.
    window->Action(ID_ROTATE_RIGHT)->trigger();
    window->Action(ID_ROTATE_RIGHT)->trigger();
    window->Action(ID_ROTATE_LEFT)->trigger();
    window->KickIdle();
    EXPECT_EQ(window->StatusText(8), " 90" + kDegree);
    EXPECT_EQ(window->StatusText(5), "");
    EXPECT_EQ(window->StatusText(6), "");
}

TEST_F(VideoWindowTest, StatusBarPartsEndAtTheirEdges) {
    CVideoWindow* window = OpenCamera("CAM", 1);
    ASSERT_NE(window, nullptr);
    // Direct children only, so that a label nested inside another widget of the bar is not taken
    // for a part.
    const auto labels =
        window->statusBar()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(labels.size(), 10);
    // The table holds right edges, not widths, so the widths are summed. One wrong width also
    // shifts the parts after it, so the first part reported is the one to look at.
    int edge = 0;
    for (int part = 0; part < 10; ++part) {
        edge += labels[part]->width();
        EXPECT_EQ(edge, kStatusPartEdges[part]) << part;
    }
}

TEST_F(VideoWindowTest, UnnamedDeviceStillOpensFurtherChannels) {
    AddCamera(m_harness.Fake(), "Filter\\eth1", "NONAME", 0, 3);
    // Only the MAC text is missing: the title needs it, the tooltip does not.
    m_harness.Fake().RemoveInfo("NONAME", DEVICE_INFO_MAC_TEXT);
    // Started only after the MAC text is gone, so the search already meets the camera without it.
    m_harness.Start();
    ASSERT_TRUE(m_harness.Search());
    ASSERT_GT(m_harness.Open("NONAME"), 0);
    CVideoWindow* window = m_harness.Window().CurrentCameraWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Unnamed Device");
    window->Action(StreamCommand(1))->trigger();
    window->Action(StreamCommand(2))->trigger();
    // The first window plus one for each of channels 1 and 2.
    ASSERT_TRUE(WaitUntil([&] { return m_harness.Window().CameraWindowCount() == 3; }));
    window->KickIdle();
    EXPECT_TRUE(window->Action(StreamCommand(1))->isChecked());
    EXPECT_TRUE(window->Action(StreamCommand(2))->isChecked());
    // Three channels are numbered 0 to 2, so 3 is the first one past the end.
    EXPECT_FALSE(window->Action(StreamCommand(3))->isEnabled());
    // Asking again brings the window forward instead of opening another.
    window->Action(StreamCommand(2))->trigger();
    // Gives a wrongly opened fourth window time to appear; counting at once could miss it.
    m_harness.Settle();
    EXPECT_EQ(m_harness.Window().CameraWindowCount(), 3u);
}

TEST_F(VideoWindowTest, WhiteBalanceItemGoneWithoutItsFeatures) {
    AddCamera(m_harness.Fake(), "Filter\\eth1", "PLAIN");
    const std::string xml =
        "<RegisterDescription ModelName=\"Plain\" VendorName=\"VORN\" "
        "StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
        "SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\" "
        "SubMinorVersion=\"0\" ProductGuid=\"6A0C2E8D-3B53-4F2C-9E1F-7C0D5B8A2F42\" "
        "VersionGuid=\"0B7E4C19-58D2-4A63-8F0E-2D9C6B1A7E36\" "
        "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">"
        "<Category Name=\"Root\"><pFeature>Gain</pFeature></Category>"
        "<IntReg Name=\"Gain\"><Address>0x10</Address><Length>4</Length>"
        "<AccessMode>RW</AccessMode><pPort>CameraPort</pPort><Sign>Unsigned</Sign>"
        "<Endianess>BigEndian</Endianess></IntReg>"
        "<Port Name=\"CameraPort\"/></RegisterDescription>";
    m_harness.Fake().SetMemory("PLAIN", 0x200000, xml);
    char url[64];
    // The URL gives the file name, the address and the length, both numbers in hexadecimal without
    // a prefix. A text of 900 bytes would be written as 384. The address must be the one passed to
    // SetMemory above.
    std::snprintf(url, sizeof(url), "Local:plain.xml;200000;%zX", xml.size());
    m_harness.Fake().SetUrl("PLAIN", url);
    m_harness.Start();
    ASSERT_TRUE(m_harness.Search());
    ASSERT_GT(m_harness.Open("PLAIN"), 0);
    CVideoWindow* window = m_harness.Window().CurrentCameraWindow();
    EXPECT_FALSE(window->Action(ID_WHITE_BALANCE)->isVisible());
    EXPECT_EQ(window->NodeMaps()->cameraPortName, "CameraPort") << "no node named Device";
}

TEST(StatusTexts, Formats) {
    EXPECT_EQ(StateText(true), "   PLAYING");
    // The largest 32-bit count, which would come out as -1 if it were formatted as a signed
    // number.
    EXPECT_EQ(FrameCountText(4294967295u), " 4294967295 frames");
    EXPECT_EQ(FpsText(29.5), " 29.50 FPS");
    EXPECT_EQ(FpsText(1234.567), " 1234.57 FPS");
    // 320 shown pixels for 640 picture pixels make 50 percent.
    EXPECT_EQ(ZoomText(320, 640), " 50 %");
    EXPECT_EQ(ZoomText(1000, 0), " 100 %") << "no division by zero before the image size is known";
    EXPECT_EQ(RotationText(270), " 270" + kDegree);
    EXPECT_EQ(CommandToolTip(ID_VIEW_STATISTICS, false, true, true), "Hide statistics");
    EXPECT_EQ(CommandToolTip(ID_DEVICE_PARAMETERS, true, true, false), "Hide device parameters");
    EXPECT_EQ(CommandToolTip(ID_BUFFER_SIZE, false, false, false), "");
}

}  // namespace
