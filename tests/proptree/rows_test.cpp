// The property tree and its rows: value texts and fonts, the integer editor's arithmetic,
// when edits commit and notify, the IPv4 editor, and the tree's shape and hit testing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <climits>
#include <limits>

#include "proptree/IPAddressCtrl.h"
#include "proptree/IntegerEdit.h"
#include "proptree/PropTree.h"
#include "proptree/PropTreeItemCheck.h"
#include "proptree/PropTreeItemCombo.h"
#include "proptree/PropTreeItemEdit.h"
#include "proptree/PropTreeItemIPAddress.h"
#include "proptree/PropTreeItemIntegerEdit.h"

using namespace proptree;

namespace {

QApplication& Application() {
    static int argc = 1;
    static char name[] = "proptree_test";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: Qt's own globals go first at exit, and the application must not
    // outlive them.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// A window with a tree and another focusable widget; counts notifications per row.
struct CTreeRig {
    CTreeRig() {
        window.resize(400, 600);
        auto* layout = new QVBoxLayout(&window);
        tree = new CPropTree(&window);
        other = new QLineEdit(&window);
        layout->addWidget(tree);
        layout->addWidget(other);
        tree->SetColumn(150);
        tree->SetNotifyHandler([this](int code, CPropTreeItem* item) {
            EXPECT_EQ(code, PTN_ITEMCHANGED);
            notified.push_back(item);
        });
        window.show();
        window.activateWindow();
        QApplication::processEvents();
    }
    template <typename T>
    T* Add(std::unique_ptr<T> item, CPropTreeItem* parent = nullptr) {
        T* raw = item.get();
        tree->InsertItem(std::move(item), parent);
        return raw;
    }

    QApplication& application = Application();
    std::vector<CPropTreeItem*> notified;  // outlives the window, which commits when it goes
    QWidget window;
    CPropTree* tree;
    QLineEdit* other;
};

// Draws the row's value column and reports whether the font was bold.
bool DrawsBold(CPropTreeItem& item) {
    QImage image(200, 40, QImage::Format_RGB32);
    QPainter painter(&image);
    item.DrawAttribute(painter, QRect(0, 0, 200, 40));
    return painter.font().bold();
}

TEST(RowTexts, ValuesAreShownAsTheirKindsWrite) {
    CTreeRig rig;
    auto* check = rig.Add(std::make_unique<CPropTreeItemCheck>());
    auto* ip = rig.Add(std::make_unique<CPropTreeItemIPAddress>());
    auto* mac = rig.Add(std::make_unique<CPropTreeItemMACAddress>());
    auto* stamp = rig.Add(std::make_unique<CPropTreeItemTimestampEdit>(0, 0, 1, true));
    auto* integer = rig.Add(std::make_unique<CPropTreeItemIntegerEdit>(-10, 10, 1, true));
    check->SetItemValue(5);
    EXPECT_EQ(check->GetItemValue(), 1);
    ip->SetItemValue(0xC0A80101);
    mac->SetValue64(0x001122334455ull);
    stamp->SetValue64(uint64_t{1} << 63);
    integer->SetItemValue(-5);
    EXPECT_EQ(FormatIPAddress(0xC0A80101), "192.168.1.1");
    EXPECT_EQ(FormatMACAddress(0x001122334455ull), "00-11-22-33-44-55");

    // What the value column shows, read back through the tree's own drawing.
    struct CASE {
        CPropTreeItem* item;
        QString text;
    };
    const CASE cases[] = {
        {check, "[TRUE]"},
        {ip, "192.168.1.1"},
        {mac, "00-11-22-33-44-55"},
        {stamp, "9223372036854775808"},
        {integer, "-5"},
    };
    for (const CASE& c : cases) {
        QImage image(300, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        c.item->DrawAttribute(painter, QRect(0, 0, 300, 40));
        painter.end();
        QImage expected(300, 40, QImage::Format_RGB32);
        expected.fill(Qt::white);
        QPainter reference(&expected);
        reference.setFont(rig.tree->GetBoldFont());
        reference.setPen(Qt::black);
        reference.drawText(QRect(3, 0, 295, 40), Qt::AlignLeft | Qt::AlignVCenter, c.text);
        reference.end();
        EXPECT_EQ(image, expected) << c.text.toStdString();
    }
    check->SetItemValue(0);
    EXPECT_EQ(check->GetItemValue(), 0);
    for (CPropTreeItem* item : {static_cast<CPropTreeItem*>(check), static_cast<CPropTreeItem*>(ip),
                                static_cast<CPropTreeItem*>(integer)}) {
        item->ReadOnly(false);
        EXPECT_TRUE(DrawsBold(*item));
        item->ReadOnly(true);
        EXPECT_FALSE(DrawsBold(*item));
        EXPECT_EQ(item->GetHeight(), 40);
    }
}

TEST(SliderScale, StepsPositionsAndValues) {
    struct CASE {
        int64_t minimum, maximum, increment;
        int steps;
        int64_t value;
        int position;
        int moveTo;
        int64_t valueAt;
    };
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const CASE cases[] = {
        {0, 100, 10, 10, 35, 3, 7, 70},       {16, 4096, 4, 1020, 640, 156, 1020, 4096},
        {0, 100, 0, 100, 35, 35, 50, 50},                                // increment 0 counts as 1
        {0, 100, -5, 100, 35, 35, 1, 1},                                 // so does a negative one
        {-50, 50, 5, 20, -50, 0, 20, 50},     {5, 1, 1, 0, 3, 0, 0, 5},  // maximum below minimum
        {0, 0x200000000ll, 1, 0, 0, 0, 0, 0},  // checked below: range wider than 32 bits
        {kMin, kMax, 1, 0, 0, 0, 0, 0},
    };
    for (const CASE& c : cases) {
        const CSliderScale scale(c.minimum, c.maximum, c.increment);
        if (static_cast<uint64_t>(c.maximum) - static_cast<uint64_t>(c.minimum) > INT_MAX &&
            c.maximum > c.minimum) {
            EXPECT_GT(scale.Steps(), 0);
            EXPECT_EQ(scale.Position(c.maximum), scale.Steps());
            EXPECT_EQ(scale.Position(c.minimum), 0);
            EXPECT_EQ(scale.Value(0), c.minimum);
            EXPECT_LE(scale.Value(scale.Steps()), c.maximum);
            EXPECT_GE(scale.Value(scale.Steps()), c.maximum - static_cast<int64_t>(scale.Stride()));
            EXPECT_EQ(scale.Value(INT_MAX), scale.Value(scale.Steps()));
            continue;
        }
        EXPECT_EQ(scale.Steps(), c.steps) << c.minimum << ".." << c.maximum;
        EXPECT_EQ(scale.Position(c.value), c.position);
        EXPECT_EQ(scale.Value(c.moveTo), c.valueAt);
        EXPECT_EQ(scale.Value(-3), std::min(c.minimum, std::max(c.minimum, c.maximum)));
    }
}

TEST(IntegerText, LeadingDigitsAndSaturation) {
    struct CASE {
        const char* text;
        int64_t value;
    };
    const CASE cases[] = {
        {"123", 123},
        {"123abc", 123},
        {"abc", 0},
        {"", 0},
        {"  42", 42},
        {"-17", -17},
        {"99999999999", 99999999999ll},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"9223372036854775808", std::numeric_limits<int64_t>::max()},
        {"99999999999999999999999", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"-99999999999999999999999", std::numeric_limits<int64_t>::min()},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(ParseLeadingInteger(QString::fromLatin1(c.text)), c.value) << c.text;
    }
}

TEST(IntegerRow, SliderEditsAndNotificationOnRelease) {
    for (const bool notify : {true, false}) {
        CTreeRig rig;
        auto* row = rig.Add(std::make_unique<CPropTreeItemIntegerEdit>(0, 100, 10, notify));
        row->SetItemValue(35);
        ASSERT_TRUE(rig.tree->ActivateItem(row));
        CIntegerEdit* editor = row->GetIntegerEdit();
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(editor->GetSlider()->maximum(), 10);
        EXPECT_EQ(editor->GetSlider()->value(), 3);
        EXPECT_EQ(editor->GetEdit()->text(), "35");
        EXPECT_EQ(editor->GetSlider()->focusPolicy(), Qt::NoFocus);

        // A click on the track moves and ends at once.
        editor->GetSlider()->setValue(7);
        EXPECT_EQ(editor->GetEdit()->text(), "70");
        EXPECT_EQ(row->GetItemValue(), 70);
        EXPECT_EQ(rig.notified.size(), notify ? 1u : 0u);
        EXPECT_TRUE(row->IsActive());

        QTest::keyClick(editor->GetEdit(), Qt::Key_Return);
        EXPECT_FALSE(row->IsActive());
        EXPECT_FALSE(editor->isVisible());
        EXPECT_EQ(rig.notified.size(), notify ? 2u : 1u);
        EXPECT_EQ(rig.notified.back(), row);
    }
}

TEST(IntegerRow, DigitsOnlyAndFocusRules) {
    CTreeRig rig;
    auto* row = rig.Add(std::make_unique<CPropTreeItemIntegerEdit>(0, 1000, 1, true));
    ASSERT_TRUE(rig.tree->ActivateItem(row));
    CIntegerEdit* editor = row->GetIntegerEdit();
    editor->GetEdit()->clear();
    QTest::keyClicks(editor->GetEdit(), "1a2-3");
    EXPECT_EQ(editor->GetEdit()->text(), "123");

    // Clicking the slider keeps the edit open; Escape drops it unreported.
    QTest::mouseClick(editor->GetSlider(), Qt::LeftButton);
    EXPECT_TRUE(row->IsActive());
    EXPECT_EQ(QApplication::focusWidget(), editor->GetEdit());
    QTest::keyClick(editor->GetEdit(), Qt::Key_Escape);
    EXPECT_FALSE(row->IsActive());
    EXPECT_TRUE(rig.notified.empty() || rig.notified.back() == row);
    const size_t before = rig.notified.size();

    // The focus going elsewhere commits.
    ASSERT_TRUE(rig.tree->ActivateItem(row));
    editor->GetEdit()->setText("77");
    rig.other->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    EXPECT_FALSE(row->IsActive());
    EXPECT_EQ(row->GetItemValue(), 77);
    EXPECT_EQ(rig.notified.size(), before + 1);
    // The editor is made once and kept.
    ASSERT_TRUE(rig.tree->ActivateItem(row));
    EXPECT_EQ(row->GetIntegerEdit(), editor);
}

TEST(CheckRow, ClickReportsAtOnceAndTheCommitDoesNotRepeatIt) {
    CTreeRig rig;
    auto* row = rig.Add(std::make_unique<CPropTreeItemCheck>());
    ASSERT_TRUE(rig.tree->ActivateItem(row));
    auto* box = rig.tree->GetCtrlParent()->findChild<QCheckBox*>();
    ASSERT_NE(box, nullptr);
    box->click();
    EXPECT_EQ(rig.notified.size(), 1u);
    EXPECT_TRUE(row->GetCheckState());
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_FALSE(row->IsActive());
    EXPECT_EQ(rig.notified.size(), 1u);
}

TEST(ReadOnlyRows, AreNotActivated) {
    CTreeRig rig;
    auto* row = rig.Add(std::make_unique<CPropTreeItemEditX>());
    row->ReadOnly(true);
    EXPECT_FALSE(rig.tree->ActivateItem(row));
    EXPECT_EQ(rig.tree->GetFocusedItem(), row);
    EXPECT_EQ(row->GetEditor(), nullptr);
    auto* plain = rig.Add(std::make_unique<CPropTreeItemX>());
    EXPECT_FALSE(rig.tree->ActivateItem(plain));
}

TEST(IPAddressCtrl, TypingMovesThroughTheFields) {
    Application();
    CIPAddressCtrl ctrl;
    ctrl.show();
    QApplication::setActiveWindow(&ctrl);
    ctrl.SetFieldFocus(0);
    // Keys go where the focus is, as typing does.
    for (const char c : std::string("192.168.1.1")) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QTest::keyClick(focused, c);
    }
    EXPECT_EQ(ctrl.GetAddress(), 0xC0A80101u);
    EXPECT_EQ(QApplication::focusWidget(), ctrl.GetField(3));
    QTest::keyClick(ctrl.GetField(3), Qt::Key_Backspace);
    QTest::keyClick(ctrl.GetField(3), Qt::Key_Backspace);
    EXPECT_EQ(QApplication::focusWidget(), ctrl.GetField(2));
    ctrl.SetAddress(0x0A000001);
    EXPECT_EQ(ctrl.GetField(0)->text(), "10");
    EXPECT_EQ(ctrl.GetField(3)->text(), "1");
    ctrl.ClearAddress();
    EXPECT_TRUE(ctrl.IsBlank());
    EXPECT_EQ(ctrl.GetAddress(), 0u);
    ctrl.GetField(1)->setText("999");  // past the validator: still one byte
    EXPECT_EQ(ctrl.GetAddress(), 0x00FF0000u);
}

TEST(IPAddressRow, CommitTakesTheAddressAndMacKeepsItsHighBits) {
    CTreeRig rig;
    auto* mac = rig.Add(std::make_unique<CPropTreeItemMACAddress>());
    mac->SetValue64(0x001122334455ull);
    ASSERT_TRUE(rig.tree->ActivateItem(mac));
    EXPECT_EQ(mac->GetAddressCtrl()->GetAddress(), 0x22334455u);
    mac->GetAddressCtrl()->SetAddress(0x01020304);
    rig.tree->CommitActive();
    EXPECT_EQ(static_cast<uint64_t>(mac->GetItemValue()), 0x001101020304ull);
    EXPECT_EQ(rig.notified.size(), 1u);
}

TEST(ComboRow, ValuesWithoutEntrySelectNothing) {
    CTreeRig rig;
    auto* row = rig.Add(std::make_unique<CPropTreeItemComboX>());
    row->SetItemData(row->AddString("A"), 10);
    row->SetItemData(row->AddString("B"), 0x100000000ll);
    row->SetItemValue(0x100000000ll);
    EXPECT_EQ(row->GetCurSel(), 1);
    row->SetItemValue(3);
    EXPECT_EQ(row->GetCurSel(), -1);
    EXPECT_EQ(row->GetItemValue(), 0);
}

TEST(Tree, ShapeHitTestingAndExpansion) {
    CTreeRig rig;
    auto* top = rig.Add(std::make_unique<CPropTreeItemX>());
    auto* a = rig.Add(std::make_unique<CPropTreeItemEditX>(), top);
    auto* b = rig.Add(std::make_unique<CPropTreeItemEditX>(), top);
    auto* child = rig.Add(std::make_unique<CPropTreeItemX>(), b);
    EXPECT_EQ(rig.tree->GetVisibleItems().size(), 1u);
    top->Expand(true);
    EXPECT_EQ(rig.tree->GetVisibleItems(), (std::vector<CPropTreeItem*>{top, a, b}));
    b->Expand(true);
    EXPECT_EQ(rig.tree->GetVisibleItems().size(), 4u);
    EXPECT_EQ(rig.tree->GetItemRect(a), QRect(0, 40, rig.tree->viewport()->width(), 40));
    EXPECT_EQ(rig.tree->HitTest(QPoint(10, 85)), b);
    EXPECT_EQ(rig.tree->HitTest(QPoint(10, 500)), nullptr);
    EXPECT_EQ(child->GetDepth(), 2);
    EXPECT_EQ(a->GetAttributeRect().left(), 151);

    // Collapsing a parent commits an edit below it.
    ASSERT_TRUE(rig.tree->ActivateItem(a));
    top->Expand(false);
    EXPECT_FALSE(a->IsActive());
    EXPECT_EQ(rig.notified, std::vector<CPropTreeItem*>{a});
    EXPECT_EQ(rig.tree->GetVisibleItems().size(), 1u);

    rig.tree->DeleteAllItems();
    EXPECT_TRUE(rig.tree->GetVisibleItems().empty());
    EXPECT_EQ(rig.tree->GetFocusedItem(), nullptr);
}

TEST(Tree, HandlerExceptionsStayInside) {
    CTreeRig rig;
    auto* row = rig.Add(std::make_unique<CPropTreeItemEditX>());
    rig.tree->SetNotifyHandler([](int, CPropTreeItem*) { throw std::runtime_error("boom"); });
    ASSERT_TRUE(rig.tree->ActivateItem(row));
    EXPECT_NO_THROW(rig.tree->CommitActive());
    rig.tree->SetNotifyHandler([](int, CPropTreeItem*) { throw 42; });
    ASSERT_TRUE(rig.tree->ActivateItem(row));
    EXPECT_NO_THROW(rig.tree->CommitActive());
}

}  // namespace
