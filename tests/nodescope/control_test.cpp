// The control over a description with one feature of every kind: which rows the tree
// gets, what an edit writes, when the host is asked, how failures are shown, the Yes/No
// flow of unreadable features, and the lock.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QtTest/QTest>
#include <cstring>

#include "proptree/IPAddressCtrl.h"
#include "proptree/IntegerEdit.h"
#include "proptree/PropTreeItemCheck.h"
#include "proptree/PropTreeItemCombo.h"
#include "proptree/PropTreeItemEdit.h"
#include "proptree/PropTreeItemIPAddress.h"
#include "proptree/PropTreeItemIntegerEdit.h"
#include "tests/nodescope/NodescopeFixture.h"

using namespace nodescopetest;
using namespace proptree;
using nodescope::EPromptButtons;
using nodescope::EPromptIcon;

namespace {

// Reassembles the eight big-endian bytes as an integer and copies the bits over; memcpy avoids the
// undefined behaviour of a pointer cast. The bits 0x3FF0000000000000 come out as 1.0.
double DoubleAt(const CHostPort& port, uint64_t address) {
    const uint64_t bits = port.GetBE(address, 8);
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

void SetDoubleAt(CHostPort& port, uint64_t address, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    // The length must be given: with the default of 4, just the low half of the bits would be
    // stored, which for 1.0 is all zero.
    port.SetBE(address, bits, 8);
}

// Types text into an activated row's editor and presses Enter, as a user does.
void TypeAndEnter(CControlRig& rig, const std::string& name, const QString& text) {
    // A failed ASSERT leaves this helper, not the calling test, which carries on with its own
    // checks.
    CPropTreeItem* item = rig.Item(name);
    ASSERT_NE(item, nullptr) << name;
    ASSERT_TRUE(rig.control->GetTree().ActivateItem(item)) << name;
    QLineEdit* edit = nullptr;
    if (auto* integer = dynamic_cast<CPropTreeItemIntegerEdit*>(item)) {
        edit = integer->GetIntegerEdit()->GetEdit();
    } else {
        // Other rows do not hand out their editor here, so the focused line edit is taken. The rig
        // never shows its window itself, so focus may be missing; then the first line edit under
        // the tree's control parent is used.
        edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        if (edit == nullptr) {
            edit = rig.control->GetTree().GetCtrlParent()->findChild<QLineEdit*>();
        }
    }
    ASSERT_NE(edit, nullptr);
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
    // Enter must end the editing whether the write succeeded, failed or was refused, so every
    // caller gets this check.
    EXPECT_FALSE(item->IsActive());
}

class ControlTest : public ::testing::Test {
protected:
    // The tree is built before the test body starts. Tests that need other register values at
    // build time create their own CControlRig instead.
    void SetUp() override { m_rig.Load(FixtureDescription()); }
    CControlRig m_rig;
};

TEST_F(ControlTest, TreeFollowsTheCategoriesAndHidesInvisibleAndUnavailableSubtrees) {
    ASSERT_EQ(m_rig.Labels(nullptr), std::vector<std::string>{"Root"});
    CPropTreeItem* root = m_rig.Item("Root");
    // Root lists four categories. Hidden is marked Invisible and Gone takes its availability from
    // Zero, whose value is 0, so two remain.
    EXPECT_EQ(m_rig.Labels(root), (std::vector<std::string>{"Image", "Network"}));
    // Image lists thirteen features but gets eleven rows: Blob is a plain Register and Device is
    // the port.
    EXPECT_EQ(
        m_rig.Labels(m_rig.Item("Image")),
        (std::vector<std::string>{"Width", "Gain", "Mode", "Flag", "Label", "Start", "Big",
                                  "GevSCPSPacketSize", "GevTimestampValue", "Fixed", "WidthReg"}));
    // Registers and ports get no row; an IntReg is an integer.
    EXPECT_EQ(m_rig.Item("Blob"), nullptr);
    EXPECT_EQ(m_rig.Item("Device"), nullptr);
    // HiddenInt and GoneInt are neither invisible nor unavailable themselves; they are missing
    // because the category holding them is skipped.
    EXPECT_EQ(m_rig.Item("HiddenInt"), nullptr);
    EXPECT_EQ(m_rig.Item("GoneInt"), nullptr);
    EXPECT_TRUE(root->IsExpanded());
    EXPECT_TRUE(m_rig.control->IsModified());
    EXPECT_TRUE(m_rig.prompt.shown.empty());
    // Width has just a ToolTip and Gain just a Description, so the two lines cover both sources of
    // the info text.
    EXPECT_EQ(m_rig.Item("Width")->GetInfoText(), "Width of the image.");
    EXPECT_EQ(m_rig.Item("Gain")->GetInfoText(), "Amplification.");
}

TEST_F(ControlTest, RowKindsFollowNamesAndTypes) {
    enum EKind { Plain, Edit, Combo, Check, Integer, Timestamp, Ip, Mac };
    struct CASE {
        const char* name;
        EKind kind;
        bool notifyOnRelease;
    };
    // IP_Camera becomes an address row, while IP, without the underscore, and Ip_x, in another
    // case, stay integers. GevSCPSPacketSize is the integer row that must not notify on release.
    const CASE cases[] = {
        {"Image", Plain, false},
        {"Width", Integer, true},
        {"Gain", Edit, false},
        {"Mode", Combo, false},
        {"Flag", Check, false},
        {"Label", Edit, false},
        {"Start", Combo, false},
        {"GevSCPSPacketSize", Integer, false},
        {"GevTimestampValue", Timestamp, true},
        {"IP_Camera", Ip, false},
        {"IP", Integer, true},
        {"Ip_x", Integer, true},
        {"GevCurrentIPAddress", Ip, false},
        {"GevMACAddress", Mac, false},
    };
    for (const CASE& c : cases) {
        CPropTreeItem* item = m_rig.Item(c.name);
        ASSERT_NE(item, nullptr) << c.name;
        EXPECT_EQ(item->GetHeight(), 40) << c.name;
        // Stays Plain when no cast below matches, which is what the category row Image expects.
        EKind kind = Plain;
        // dynamic_cast also succeeds for base classes, so the more specific kinds are tried before
        // the general ones. Moving the integer test up could hide a timestamp row.
        if (dynamic_cast<CPropTreeItemMACAddress*>(item)) {
            kind = Mac;
        } else if (dynamic_cast<CPropTreeItemIPAddress*>(item)) {
            kind = Ip;
        } else if (dynamic_cast<CPropTreeItemTimestampEdit*>(item)) {
            kind = Timestamp;
        } else if (dynamic_cast<CPropTreeItemIntegerEdit*>(item)) {
            kind = Integer;
        } else if (dynamic_cast<CPropTreeItemCheck*>(item)) {
            kind = Check;
        } else if (dynamic_cast<CPropTreeItemComboX*>(item)) {
            kind = Combo;
        } else if (dynamic_cast<CPropTreeItemEditX*>(item)) {
            kind = Edit;
        }
        EXPECT_EQ(kind, c.kind) << c.name;
        // For rows that are not integer editors the flag in the table is not compared.
        if (auto* integer = dynamic_cast<CPropTreeItemIntegerEdit*>(item)) {
            EXPECT_EQ(integer->NotifiesOnRelease(), c.notifyOnRelease) << c.name;
        }
    }
    auto* mode = static_cast<CPropTreeItemCombo*>(m_rig.Item("Mode"));
    // Mode has four entries, but Hidden is not implemented through Zero, so it takes no index. The
    // seeded register value 1 therefore selects On at index 1.
    ASSERT_EQ(mode->GetCount(), 3);
    EXPECT_EQ(mode->GetString(0), "Off");
    EXPECT_EQ(mode->GetString(1), "On");
    EXPECT_EQ(mode->GetString(2), "Auto");
    EXPECT_EQ(mode->GetCurSel(), 1);
    auto* start = static_cast<CPropTreeItemCombo*>(m_rig.Item("Start"));
    // A command is offered as a combo with the single choice Apply, already selected.
    ASSERT_EQ(start->GetCount(), 1);
    EXPECT_EQ(start->GetString(0), "Apply");
    EXPECT_EQ(start->GetCurSel(), 0);
    auto* width = static_cast<CPropTreeItemIntegerEdit*>(m_rig.Item("Width"));
    EXPECT_EQ(width->GetItemValue(), 640);
    EXPECT_EQ(width->GetMinimum(), 16);
    EXPECT_EQ(width->GetMaximum(), 4096);
    EXPECT_EQ(width->GetIncrement(), 4);
}

TEST_F(ControlTest, EditWritesAfterTheHostAgrees) {
    // 800 is a valid Width, as (800 - 16) / 4 = 196, so the outcome depends on the host's answer
    // alone, which is 0 by default.
    TypeAndEnter(m_rig, "Width", "800");
    EXPECT_EQ(m_rig.port.GetBE(kWidthReg), 800u);
    EXPECT_EQ(m_rig.host->asked, std::vector<std::string>{"Width"});
    EXPECT_TRUE(m_rig.prompt.shown.empty());

    TypeAndEnter(m_rig, "Label", "hello");
    // The text goes to the register from its first byte on; rereading the row then shows what was
    // stored.
    EXPECT_EQ(m_rig.port.memory[kLabelReg], 'h');
    EXPECT_EQ(static_cast<CPropTreeItemEdit*>(m_rig.Item("Label"))->GetText(), "hello");
}

TEST_F(ControlTest, HostRefusalWritesNothingAndShowsTheCameraValue) {
    // Any answer of the host other than 0 stands for a refusal here; the tests use 1.
    m_rig.host->answer = 1;
    // Counted after loading, so the comparison covers just the two edits below.
    const int writes = m_rig.port.writes;
    TypeAndEnter(m_rig, "Width", "800");
    TypeAndEnter(m_rig, "Gain", "2.5");
    EXPECT_EQ(m_rig.port.writes, writes);
    EXPECT_EQ(m_rig.port.GetBE(kWidthReg), 640u);
    EXPECT_EQ(m_rig.host->asked, (std::vector<std::string>{"Width", "Gain"}));
    EXPECT_TRUE(m_rig.prompt.shown.empty());
    EXPECT_EQ(m_rig.Item("Width")->GetItemValue(), 640);
    // GainReg was never seeded and reads as 0, which is shown with six decimals.
    EXPECT_EQ(static_cast<CPropTreeItemEdit*>(m_rig.Item("Gain"))->GetText(), "0.000000");
}

TEST_F(ControlTest, FailedWriteShowsTheErrorAndRevertsTheRow) {
    m_rig.port.failWrites = true;
    TypeAndEnter(m_rig, "Width", "800");
    // One failed edit gives one box: an Ok box, which the scripted prompt answers without needing
    // an entry in its answers.
    ASSERT_EQ(m_rig.prompt.shown.size(), 1u);
    EXPECT_EQ(m_rig.prompt.shown[0].text, "Failure writing device data");
    EXPECT_EQ(m_rig.prompt.shown[0].caption, "Error");
    EXPECT_EQ(m_rig.prompt.shown[0].icon, EPromptIcon::Error);
    EXPECT_EQ(m_rig.prompt.shown[0].buttons, EPromptButtons::Ok);
    EXPECT_EQ(m_rig.Item("Width")->GetItemValue(), 640);

    TypeAndEnter(m_rig, "Label", "x");
    // Label's memory was never written, so the reverted row reads zero bytes, an empty string.
    EXPECT_EQ(static_cast<CPropTreeItemEdit*>(m_rig.Item("Label"))->GetText(), "");

    // A value off the increment is refused by the node map: its text is shown.
    m_rig.port.failWrites = false;
    // The failed Label edit added a box of its own; without clearing, the count below would be
    // off.
    m_rig.prompt.shown.clear();
    // 801 - 16 = 785 is no multiple of 4. Port writes work again at this point, so the unchanged
    // register shows that the value was stopped before it got there.
    TypeAndEnter(m_rig, "Width", "801");
    ASSERT_EQ(m_rig.prompt.shown.size(), 1u);
    EXPECT_NE(m_rig.prompt.shown[0].text.find("801"), std::string::npos);
    EXPECT_EQ(m_rig.port.GetBE(kWidthReg), 640u);
}

TEST(ControlFloat, UnchangedTextWritesBackTheValueRead) {
    // With six decimals 4e-7 and -2.5e-12 would appear as zero, and committing the untouched text
    // would destroy the value. The text shown must therefore parse back to exactly the double that
    // was read.
    for (const double value : {4e-7, 123456789.0, 0.1, -2.5e-12}) {
        CControlRig rig;
        // Must come before Load, since the row takes its text from the register while the tree is
        // built.
        SetDoubleAt(rig.port, kGainReg, value);
        rig.Load(FixtureDescription());
        auto* gain = static_cast<CPropTreeItemEdit*>(rig.Item("Gain"));
        ASSERT_NE(gain, nullptr);
        const QString shown = gain->GetText();
        EXPECT_NE(shown, "0.000000") << value;
        TypeAndEnter(rig, "Gain", shown);
        EXPECT_EQ(DoubleAt(rig.port, kGainReg), value);
        // The host is asked even though the text did not change: Enter on this row counts as an
        // edit.
        EXPECT_EQ(rig.host->asked, std::vector<std::string>{"Gain"});
    }
}

TEST_F(ControlTest, FloatTextIsParsedAsDoubleAndNonsenseIsRefused) {
    // Needs double precision: squeezed through a 32-bit float this number would become 123456792.
    TypeAndEnter(m_rig, "Gain", "123456789.25");
    EXPECT_EQ(DoubleAt(m_rig.port, kGainReg), 123456789.25);
    EXPECT_EQ(static_cast<CPropTreeItemEdit*>(m_rig.Item("Gain"))->GetText(), "123456789.250000");

    const int writes = m_rig.port.writes;
    TypeAndEnter(m_rig, "Gain", "abc");
    // Text that does not parse is turned down before the port is used, and the row returns to the
    // value from the edit before.
    EXPECT_EQ(m_rig.port.writes, writes);
    ASSERT_EQ(m_rig.prompt.shown.size(), 1u);
    EXPECT_EQ(m_rig.prompt.shown[0].text, "\"abc\" is not a number.");
    EXPECT_EQ(static_cast<CPropTreeItemEdit*>(m_rig.Item("Gain"))->GetText(), "123456789.250000");
}

TEST(ControlIntegers, SixtyFourBitValuesSurviveAnUnchangedCommit) {
    CControlRig rig;
    // Cut to 32 bits this value would be 5, so a narrow step anywhere on the way to the editor and
    // back shows up.
    rig.port.SetBE(kBigReg, 0x100000005ull, 8);
    // Only the top bit is set, which as a signed 64-bit number is the smallest one. The editor
    // shows it as negative, and the commit must store the same bits again.
    rig.port.SetBE(kStampReg, 0x8000000000000000ull, 8);
    rig.port.SetBE(kMacReg, 0x001122334455ull, 8);
    rig.Load(FixtureDescription());
    EXPECT_EQ(rig.Item("Big")->GetItemValue(), 0x100000005ll);
    TypeAndEnter(rig, "Big", QString::number(0x100000005ll));
    EXPECT_EQ(rig.port.GetBE(kBigReg, 8), 0x100000005ull);

    ASSERT_TRUE(rig.control->GetTree().ActivateItem(rig.Item("GevTimestampValue")));
    auto* stamp = static_cast<CPropTreeItemTimestampEdit*>(rig.Item("GevTimestampValue"));
    EXPECT_EQ(stamp->GetIntegerEdit()->GetEdit()->text(), "-9223372036854775808");
    rig.control->GetTree().CommitActive();
    EXPECT_EQ(rig.port.GetBE(kStampReg, 8), 0x8000000000000000ull);

    // Typing past the 64-bit range saturates.
    TypeAndEnter(rig, "Big", "99999999999999999999999");
    // The saturated value equals Big's Max, so it passes the range check and is written.
    EXPECT_EQ(rig.port.GetBE(kBigReg, 8), 0x7FFFFFFFFFFFFFFFull);

    // The MAC address row writes nothing.
    const int writes = rig.port.writes;
    ASSERT_TRUE(rig.control->GetTree().ActivateItem(rig.Item("GevMACAddress")));
    rig.control->GetTree().CommitActive();
    EXPECT_EQ(rig.port.writes, writes);
}

TEST(ControlEnumeration, ValueWithoutEntryShowsNoSelectionAndWritesNothing) {
    CControlRig rig;
    // The entries of Mode have the values 0, 1, 2 and the unimplemented 5; 9 matches none of them,
    // hence index -1.
    rig.port.SetBE(kModeReg, 9);
    rig.Load(FixtureDescription());
    auto* mode = static_cast<CPropTreeItemCombo*>(rig.Item("Mode"));
    EXPECT_EQ(mode->GetCurSel(), -1);
    const int writes = rig.port.writes;
    ASSERT_TRUE(rig.control->GetTree().ActivateItem(mode));
    rig.control->GetTree().CommitActive();
    EXPECT_EQ(rig.port.writes, writes);
    // With no selection there is nothing to write, so the commit ends before the host is even
    // asked.
    EXPECT_TRUE(rig.host->asked.empty());
    EXPECT_EQ(rig.port.GetBE(kModeReg), 9u);

    // Choosing an entry writes its value.
    ASSERT_TRUE(rig.control->GetTree().ActivateItem(mode));
    auto* combo = rig.control->GetTree().GetCtrlParent()->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which Qt reserves for a choice by the user, so the
    // signal is sent by hand.
    emit combo->activated(2);
    EXPECT_EQ(rig.port.GetBE(kModeReg), 2u);
    EXPECT_EQ(mode->GetCurSel(), 2);
}

TEST_F(ControlTest, CommandRunsOnlyWhenApplyIsChosen) {
    auto* start = static_cast<CPropTreeItemCombo*>(m_rig.Item("Start"));
    CPropTree& tree = m_rig.control->GetTree();
    ASSERT_TRUE(tree.ActivateItem(start));
    tree.CommitActive();  // the focus moved on: no command
    EXPECT_EQ(m_rig.port.GetBE(kStartReg), 0u);
    EXPECT_TRUE(m_rig.host->asked.empty());

    m_rig.host->answer = 1;
    ASSERT_TRUE(tree.ActivateItem(start));
    auto* combo = tree.GetCtrlParent()->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    // Choosing the entry that is already selected still counts as a command, because activated
    // fires without a change of index.
    emit combo->activated(0);
    EXPECT_EQ(m_rig.port.GetBE(kStartReg), 0u);  // refused

    m_rig.host->answer = 0;
    ASSERT_TRUE(tree.ActivateItem(start));
    // Enter in the combo runs the command just like a click on Apply. The pointer found above is
    // used again, so this relies on the row keeping the same widget from one activation to the
    // next.
    QTest::keyClick(combo, Qt::Key_Return);
    EXPECT_EQ(m_rig.port.GetBE(kStartReg), 1u);
    // Two questions, for the refused choice and the accepted one; the plain commit at the start
    // asked nothing.
    EXPECT_EQ(m_rig.host->asked, (std::vector<std::string>{"Start", "Start"}));
}

TEST_F(ControlTest, BooleanWritesAtTheClickAndOnlyOnce) {
    CPropTree& tree = m_rig.control->GetTree();
    auto* flag = static_cast<CPropTreeItemCheck*>(m_rig.Item("Flag"));
    ASSERT_TRUE(tree.ActivateItem(flag));
    auto* box = tree.GetCtrlParent()->findChild<QCheckBox*>();
    ASSERT_NE(box, nullptr);
    // FlagReg starts at 0, so the click turns the box on and writes the OnValue 1 at once, with
    // the row still active.
    box->click();
    EXPECT_EQ(m_rig.port.GetBE(kFlagReg), 1u);
    EXPECT_TRUE(flag->IsActive());
    const int writes = m_rig.port.writes;
    tree.CommitActive();
    // The commit that follows when the row is left must not repeat the write or the question to
    // the host.
    EXPECT_EQ(m_rig.port.writes, writes);
    EXPECT_EQ(m_rig.host->asked, std::vector<std::string>{"Flag"});
}

TEST_F(ControlTest, AddressRowsWriteTheAddressWithoutSign) {
    CPropTree& tree = m_rig.control->GetTree();
    auto* ip = static_cast<CPropTreeItemIPAddress*>(m_rig.Item("IP_Camera"));
    ASSERT_TRUE(tree.ActivateItem(ip));
    // The top bit of this address is set, so a signed 32-bit integer would make it -1062731519.
    // The register must receive the unsigned pattern.
    ip->GetAddressCtrl()->SetAddress(0xC0A80101);
    tree.CommitActive();
    EXPECT_EQ(m_rig.port.GetBE(kIpReg), 0xC0A80101u);
}

TEST(ControlBuild, DescriptionWithoutRootLeavesTheTreeEmpty) {
    CControlRig rig;
    rig.Load(Describe("<Integer Name=\"A\"><Value>1</Value></Integer>"));
    // A missing Root is no error: no box appears and the node map exists, there is just nothing to
    // show.
    EXPECT_TRUE(rig.control->GetTree().GetRootItems().empty());
    EXPECT_EQ(rig.control->GetRowCount(), 0u);
    EXPECT_TRUE(rig.prompt.shown.empty());
    EXPECT_NE(rig.control->GetNodeMap(), nullptr);
}

TEST(ControlBuild, BadDescriptionOrPortNameShowsTheErrorAndLeavesTheTreeEmpty) {
    struct CASE {
        const char* what;
        std::string xml;
        std::string portName;
    };
    const CASE cases[] = {
        {"not XML", "this is not xml", "Device"},
        {"unknown port", FixtureDescription(), "CameraPort"},
    };
    for (const CASE& c : cases) {
        CControlRig rig;
        rig.control->SetPort(&rig.port);
        // Loading sets the modified flag, so it is cleared first to show that a failed load leaves
        // it alone.
        rig.control->SetModifiedFlag(false);
        // No port name has been set yet, so this attempt fails for both cases, also for the good
        // description.
        rig.control->SetXml(c.xml);
        EXPECT_FALSE(rig.control->IsModified()) << c.what;
        rig.control->SetPortName(c.portName);
        rig.control->SetXml(c.xml);
        // One box for each of the two attempts; the checks below look at the second, made with the
        // port name in place.
        ASSERT_EQ(rig.prompt.shown.size(), 2u) << c.what;
        EXPECT_EQ(rig.prompt.shown[1].caption, "Error");
        EXPECT_EQ(rig.prompt.shown[1].icon, EPromptIcon::Error);
        EXPECT_FALSE(rig.prompt.shown[1].text.empty());
        EXPECT_TRUE(rig.control->GetTree().GetRootItems().empty()) << c.what;
    }
}

TEST(ControlBuild, SecondDescriptionReplacesTreeAndNodeMap) {
    CControlRig rig;
    rig.Load(FixtureDescription());
    ASSERT_NE(rig.Item("Width"), nullptr);
    rig.Load(Describe(R"(<Category Name="Root"><pFeature>Only</pFeature></Category>
        <Integer Name="Only"><Value>5</Value></Integer>)"));
    EXPECT_EQ(rig.Item("Width"), nullptr);
    // The rows are Root and Only; anything left over from the first tree would raise the count.
    EXPECT_EQ(rig.control->GetRowCount(), 2u);
    EXPECT_EQ(rig.Item("Only")->GetItemValue(), 5);
    EXPECT_EQ(rig.control->GetNodeMap()->_GetNode("Width"), nullptr);
}

// A: unreadable; B, C readable; D in another category.
std::string UnreadableDescription() {
    // 768 is kBrokenReg (0x300), the address that the test below makes unreadable.
    std::string reg = R"(<IntReg Name="ABad"><Address>768</Address><Length>4</Length>
        <AccessMode>RO</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>
        <Endianess>BigEndian</Endianess></IntReg>)";
    return Describe(R"(<Category Name="Root"><pFeature>First</pFeature><pFeature>Second</pFeature>
        </Category>
        <Category Name="First"><pFeature>A</pFeature><pFeature>B</pFeature><pFeature>C</pFeature>
        </Category>
        <Category Name="Second"><pFeature>D</pFeature></Category>
        <Integer Name="A"><pValue>ABad</pValue></Integer>
        <Integer Name="B"><Value>2</Value></Integer>
        <Integer Name="C"><Value>3</Value></Integer>
        <Integer Name="D"><Value>4</Value></Integer>)" +
                    reg);
}

TEST(ControlBuild, UnreadableFeatureAsksAndNoSkipsTheRestOfItsCategory) {
    struct CASE {
        int answer;
        std::vector<std::string> first;
    };
    const CASE cases[] = {
        {nodescope::IDYES, {"B", "C"}},
        {nodescope::IDNO, {}},
    };
    for (const CASE& c : cases) {
        CControlRig rig;
        // Set before Load, because the question comes up while the tree is being built. The port
        // compares the start address of a read, so other registers stay readable.
        rig.port.failAddresses.insert(kBrokenReg);
        rig.prompt.answers.push_back(c.answer);
        rig.Load(UnreadableDescription());
        // One question for one unreadable feature. The prompt has a single answer queued, so a
        // second question would be reported as a failure by the prompt itself.
        ASSERT_EQ(rig.prompt.shown.size(), 1u);
        EXPECT_EQ(rig.prompt.shown[0].text,
                  "[A] could not be accessed: Failure reading device data\n\nDo you want to read "
                  "the rest of the parameters?");
        EXPECT_EQ(rig.prompt.shown[0].caption, "Error");
        EXPECT_EQ(rig.prompt.shown[0].buttons, EPromptButtons::YesNo);
        // Yes goes on with B and C. No drops them although they are readable, but ends just this
        // category: Second still gets its row D.
        EXPECT_EQ(rig.Labels(rig.Item("First")), c.first);
        EXPECT_EQ(rig.Labels(rig.Item("Second")), std::vector<std::string>{"D"});
        EXPECT_EQ(rig.Item("A"), nullptr);
    }
}

TEST_F(ControlTest, LockMakesLockedFeaturesReadOnly) {
    m_rig.control->SetLocked(true);
    // SetLocked writes through TLParamsLocked to LockReg, and Width follows since its pIsLocked
    // refers to that node. Gain has no such reference and stays editable.
    EXPECT_EQ(m_rig.port.GetBE(kLockReg), 1u);
    EXPECT_TRUE(m_rig.Item("Width")->IsReadOnly());
    EXPECT_FALSE(m_rig.Item("Gain")->IsReadOnly());
    // A read-only row refuses activation, so no editor opens on it.
    EXPECT_FALSE(m_rig.control->GetTree().ActivateItem(m_rig.Item("Width")));
    m_rig.control->SetLocked(false);
    EXPECT_EQ(m_rig.port.GetBE(kLockReg), 0u);
    EXPECT_FALSE(m_rig.Item("Width")->IsReadOnly());
}

TEST_F(ControlTest, FailedLockWriteIsShownAndRowsAreStillReevaluated) {
    m_rig.control->SetReadOnly(true);
    m_rig.port.failWrites = true;
    m_rig.control->SetLocked(true);
    ASSERT_EQ(m_rig.prompt.shown.size(), 1u);
    EXPECT_EQ(m_rig.prompt.shown[0].text, "Failure writing device data");
    EXPECT_EQ(m_rig.prompt.shown[0].caption, "Error");
    // Gain does not depend on the lock feature, so it is read-only through the control's own flag.
    // That the row shows it here means the failed write did not stop the rows from being updated.
    EXPECT_TRUE(m_rig.Item("Gain")->IsReadOnly());
    // The property keeps the requested state even though the camera's lock register was not
    // written.
    EXPECT_TRUE(m_rig.control->GetLocked());
}

TEST(ControlLock, ReadOnlyStaysAndMissingLockFeatureOnlyReevaluates) {
    CControlRig rig;
    rig.Load(FixtureDescription(), true);
    for (const char* name : {"Width", "Gain", "Mode", "Flag", "Start", "IP_Camera"}) {
        EXPECT_TRUE(rig.Item(name)->IsReadOnly()) << name;
    }
    rig.control->SetLocked(false);
    // Unlocking does not lift read-only: the two conditions are independent, and either one is
    // enough to block a row.
    EXPECT_TRUE(rig.Item("Gain")->IsReadOnly());

    CControlRig plain;
    plain.Load(Describe(R"(<Category Name="Root"><pFeature>X</pFeature></Category>
        <Integer Name="X"><Value>5</Value></Integer>)"));
    const int writes = plain.port.writes;
    plain.control->SetLocked(true);
    // This description has no TLParamsLocked, so there is nothing to write, and its absence is not
    // reported as an error.
    EXPECT_EQ(plain.port.writes, writes);
    EXPECT_TRUE(plain.prompt.shown.empty());
}

TEST_F(ControlTest, PropertiesThroughTheDispatchEntry) {
    using namespace components;
    nodescope::CNodescopeCtrl& control = *m_rig.control;
    VARIANT value;
    EXPECT_EQ(PutProperty(control, nodescope::DISPID_PORTNAME, std::string("Device")), S_OK);
    EXPECT_EQ(GetProperty(control, nodescope::DISPID_PORTNAME, value), S_OK);
    EXPECT_EQ(std::get<std::string>(value), "Device");
    EXPECT_EQ(PutProperty(control, nodescope::DISPID_READONLY, true), S_OK);
    EXPECT_EQ(GetProperty(control, nodescope::DISPID_READONLY, value), S_OK);
    EXPECT_TRUE(std::get<bool>(value));
    // Switched off again so that the later steps start from an editable control.
    EXPECT_EQ(PutProperty(control, nodescope::DISPID_READONLY, false), S_OK);
    // The variant holds an IUnknown pointer, so the port is cast to exactly that type; the getter
    // below must return the same object.
    EXPECT_EQ(PutProperty(control, nodescope::DISPID_PORT, static_cast<IUnknown*>(&m_rig.port)),
              S_OK);
    EXPECT_EQ(GetProperty(control, nodescope::DISPID_PORT, value), S_OK);
    EXPECT_EQ(std::get<IUnknown*>(value), &m_rig.port);
    EXPECT_EQ(PutProperty(control, nodescope::DISPID_XML,
                          Describe(R"(<Category Name="Root"><pFeature>W</pFeature></Category>
                                      <Integer Name="W"><Value>3</Value></Integer>)")),
              S_OK);
    // Setting the xml through the dispatch entry builds the tree just as SetXml does.
    EXPECT_NE(m_rig.Item("W"), nullptr);
    // An integer is accepted for this boolean property and 1 counts as true, whereas the string
    // further down is a type mismatch.
    EXPECT_EQ(PutProperty(control, nodescope::DISPID_LOCKED, int32_t{1}), S_OK);
    EXPECT_TRUE(control.GetLocked());
    EXPECT_EQ(PutProperty(control, nodescope::DISPID_XML, true), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(PutProperty(control, nodescope::DISPID_LOCKED, std::string("x")),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(PutProperty(control, 6, true), DISP_E_MEMBERNOTFOUND);
    // A property put without its value is rejected for the argument count, before any type is
    // looked at.
    EXPECT_EQ(control.Invoke(nodescope::DISPID_XML, DISPATCH_PROPERTYPUT, {}, nullptr),
              DISP_E_BADPARAMCOUNT);
    DISPID id = 0;
    // The lower-case spelling finds the property, so names are matched without regard to case.
    EXPECT_EQ(control.GetIDsOfNames("portname", id), S_OK);
    EXPECT_EQ(id, nodescope::DISPID_PORTNAME);
    EXPECT_EQ(control.GetIDsOfNames("colour", id), DISP_E_UNKNOWNNAME);

    EXPECT_EQ(InvokeMethod(control, nodescope::DISPID_ABOUTBOX), S_OK);
    // The total is one, so none of the rejected calls above opened a box; they report through
    // their return codes.
    ASSERT_EQ(m_rig.prompt.shown.size(), 1u);
    EXPECT_EQ(m_rig.prompt.shown[0].text, "Nodescope Control, Version 1.0");
    EXPECT_EQ(m_rig.prompt.shown[0].caption, "About Nodescope Control");
}

// A port that throws something that is no GenICam exception: nothing leaves the handler.
class CThrowingPort : public CHostPort {
public:
    // Reads are inherited unchanged, so the tree loads normally and the exception first appears
    // when an edit is written.
    components::HRESULT Write(uint64_t, const uint8_t*, uint64_t) override {
        throw std::runtime_error("port broke");
    }
};

TEST(ControlFailures, ForeignExceptionsDoNotLeaveTheEventHandler) {
    CControlRig rig;
    CThrowingPort port;
    // This port replaces the rig's own, which holds the usual seeds, so Width is seeded again.
    // Load is not used because it would attach rig.port.
    port.SetBE(kWidthReg, 640);
    rig.control->SetPortName("Device");
    rig.control->SetPort(&port);
    rig.control->SetXml(FixtureDescription());
    TypeAndEnter(rig, "Width", "800");
    EXPECT_EQ(rig.Item("Width")->GetItemValue(), 640);
    // A second edit shows that the control is still usable after the first exception: the row must
    // activate, take the text and close again.
    TypeAndEnter(rig, "Width", "900");
}

}  // namespace
