// Addrset's dialogs offscreen over virtual camera cores: texts and control ids, the camera
// list with its colours, AutoConfig, and the settings dialog's write with its messages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "addrset/ui/AddrsetDlg.h"
#include "addrset/ui/CameraSettingsDlg.h"
#include "addrset/ui/ControlIds.h"
#include "addrset/ui/MessageService.h"
#include "tests/addrset/FakeNetwork.h"

namespace {

using addrsettest::Ip;

using namespace addrset;
using addrsettest::CameraAt;
using addrsettest::CFakeNetwork;
namespace bs = gvcp::bootstrap;

// One recorded Show call. The defaulted comparison covers both text and flag, so tests can compare
// whole vectors and catch a right text shown with the wrong severity.
struct MESSAGE {
    std::string text;
    bool failure;
    bool operator==(const MESSAGE&) const = default;
};

// Keeps messages in the order they were shown instead of opening a window, so a button click in a
// test returns without waiting for a user.
class CRecordedMessages final : public IMessageService {
public:
    void Show(QWidget*, const QString& text, bool failure) override {
        shown.push_back({text.toStdString(), failure});
    }
    // Moves the list out and leaves it empty in one step, so a check sees only the messages shown
    // since the previous Take. A test that skips a Take finds the older messages in its next
    // comparison.
    std::vector<MESSAGE> Take() { return std::exchange(shown, {}); }
    std::vector<MESSAGE> shown;
};

// GoogleTest finds this by argument-dependent lookup when a comparison of MESSAGE vectors fails,
// so it has to stay in the same namespace as MESSAGE.
void PrintTo(const MESSAGE& m, std::ostream* os) {
    *os << (m.failure ? "failure '" : "note '") << m.text << "'";
}

ADAPTER_ENTRY Adapter(const char* name, uint32_t index, uint32_t ip, uint32_t mask) {
    ADAPTER_ENTRY adapter;
    adapter.name = name;
    adapter.index = index;
    adapter.ip = ip;
    adapter.netmask = mask;
    adapter.broadcast = ip | ~mask;
    return adapter;
}

class DialogsTest : public ::testing::Test {
protected:
    // Qt needs a QApplication before the first widget is built, and SetUp builds one. The
    // function-local static is constructed once, even if the suite setup runs again, and lives
    // until the process exits.
    static void SetUpTestSuite() {
        // The last argument 0 keeps a platform already set in the environment, so a developer can
        // watch the dialogs on a real display. It must come before the QApplication, which picks
        // its platform plugin while it is constructed.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication takes argc by reference and keeps using argv, so both must live as long as
        // the application does.
        static int argc = 1;
        static char name[] = "dialogs_test";
        static char* argv[] = {name, nullptr};
        static QApplication application(argc, argv);
    }

    void SetUp() override {
        adapters = {Adapter("eth0", 1, Ip(192, 168, 1, 10), 0xFFFFFF00),
                    Adapter("eth1", 2, Ip(10, 0, 0, 1), 0xFF000000)};
        dialog = std::make_unique<CAddrsetDlg>(configurator, adapters, messages);
        // A fixed size and a shown window give the tables real geometry, which the pixel probes in
        // PaintedColour depend on.
        dialog->resize(1000, 500);
        dialog->show();
    }

    template <class T>
    T& Control(const QWidget& owner, int id) {
        // The cast gives null both for an id that is not found and for a control of another widget
        // type, so the template argument also checks the type.
        T* control = qobject_cast<T*>(FindControl(owner, id));
        EXPECT_NE(control, nullptr) << "control " << id;
        if (control == nullptr) {
            // A function that returns a reference cannot use ASSERT, which needs a void return.
            // The exception ends the test here instead of dereferencing null, after the line above
            // has recorded the id.
            throw std::runtime_error("missing control");
        }
        return *control;
    }

    // Goes through the table's selection as a user would. ClearAndSelect drops the former row, so
    // a second call switches adapters instead of selecting both.
    void SelectAdapter(int row) {
        Control<QTableWidget>(*dialog, IDC_NIC_LIST)
            .setCurrentCell(row, 0,
                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    QTableWidget& CameraList() { return Control<QTableWidget>(*dialog, IDC_CAMERA_LIST); }

    std::vector<std::string> Row(int row) {
        std::vector<std::string> cells;
        for (int column = 0; column < CameraList().columnCount(); ++column) {
            const QTableWidgetItem* item = CameraList().item(row, column);
            cells.push_back(item != nullptr ? item->text().toStdString() : "<none>");
        }
        return cells;
    }

    // Members are destroyed in reverse order, so the dialog goes first, then the recorder and the
    // configurator, and the network last. Keep the dialog below the objects it is built from.
    CFakeNetwork network{Ip(192, 168, 1, 10)};
    CIpConfigurator configurator{network};
    CRecordedMessages messages;
    std::vector<ADAPTER_ENTRY> adapters;
    std::unique_ptr<CAddrsetDlg> dialog;
};

TEST_F(DialogsTest, MainDialogCarriesItsControlsAndTexts) {
    EXPECT_EQ(dialog->windowTitle(), "Addrset");
    EXPECT_EQ(Control<QPushButton>(*dialog, IDC_SCAN).text(), "Scan and Check");
    EXPECT_EQ(Control<QPushButton>(*dialog, IDC_AUTOCONFIG).text(), "AutoConfig");
    EXPECT_EQ(Control<QPushButton>(*dialog, IDOK).text(), "OK");
    QTableWidget& nics = Control<QTableWidget>(*dialog, IDC_NIC_LIST);
    // Fatal on purpose: with fewer columns the header items read next would be null.
    ASSERT_EQ(nics.columnCount(), 2);
    EXPECT_EQ(nics.horizontalHeaderItem(0)->text(), "IP Address");
    EXPECT_EQ(nics.horizontalHeaderItem(1)->text(), "Subnet Mask");
    EXPECT_EQ(nics.columnWidth(0), 110);
    ASSERT_EQ(nics.rowCount(), 2);
    EXPECT_EQ(nics.item(1, 0)->text(), "10.0.0.1");
    EXPECT_EQ(nics.item(1, 1)->text(), "255.0.0.0");
    // The other tests address cells by position in this list: 2 is the user name, 4 the address, 6
    // DHCP and 8 the status. A new or moved column shifts those indexes too.
    const char* columns[] = {"Vendor",      "ModelName",    "UserDefinedName",
                             "MAC Address", "IP Address",   "Subnet Mask",
                             "DHCP",        "PersistentIP", "Status"};
    ASSERT_EQ(CameraList().columnCount(), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(CameraList().horizontalHeaderItem(i)->text(), columns[i]);
    }
    EXPECT_EQ(CameraList().columnWidth(0), 120);
    EXPECT_EQ(CameraList().columnWidth(8), 100);
    EXPECT_EQ(CameraList().selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(CameraList().showGrid());
}

TEST_F(DialogsTest, AdaptersOnOneSubnetAreAConflictAtStart) {
    CAddrsetDlg twins(configurator,
                      {Adapter("eth0", 1, Ip(192, 168, 1, 10), 0xFFFFFF00),
                       Adapter("eth1", 2, Ip(192, 168, 1, 20), 0xFFFFFF00)},
                      messages);
    twins.ShowAdapterConflicts();
    EXPECT_EQ(messages.Take(),
              (std::vector<MESSAGE>{{"NIC IP address conflict! they must have different IP "
                                     "segment.\r\n[192.168.1.20][192.168.1.10]",
                                     true}}));
    // The fixture's dialog shares the recorder, which the Take above has emptied, so silence here
    // belongs to its two separate subnets.
    dialog->ShowAdapterConflicts();
    EXPECT_TRUE(messages.Take().empty());
}

TEST_F(DialogsTest, NothingHappensWithoutASelectedAdapter) {
    // With a camera present, an empty list at the end means that no scan ran, not that there was
    // nothing to find.
    network.AddCamera(CameraAt(Ip(192, 168, 1, 20), 0xFFFFFF00, "SN-A"));
    Control<QPushButton>(*dialog, IDC_SCAN).click();
    EXPECT_EQ(messages.Take(), (std::vector<MESSAGE>{{"Select the NIC first.", true}}));
    Control<QPushButton>(*dialog, IDC_AUTOCONFIG).click();
    EXPECT_EQ(messages.Take(), (std::vector<MESSAGE>{{"Select the NIC first.", true}}));
    EXPECT_TRUE(network.sent.empty());
    EXPECT_EQ(CameraList().rowCount(), 0);
}

// The colour the dialog paints in a cell, away from its text (near the cell's right end).
QColor PaintedColour(QWidget& dialog, QTableWidget& list, int row, int column) {
    // The item rectangle is in viewport coordinates while grab() renders the whole dialog, so the
    // point has to be mapped. Three pixels in from the right edge stays clear of the grid line and
    // of short left-aligned text.
    const QRect cell = list.visualItemRect(list.item(row, column));
    const QPoint probe =
        list.viewport()->mapTo(&dialog, QPoint(cell.right() - 3, cell.center().y()));
    return dialog.grab().toImage().pixelColor(probe);
}

TEST_F(DialogsTest, ScanListsEveryCameraGoodRowsCyanWrongRowsRed) {
    network.AddCamera(CameraAt(Ip(169, 254, 1, 5), 0xFFFF0000, "SN-A", "left"));
    network.AddCamera(CameraAt(Ip(192, 168, 1, 20), 0xFFFFFF00, "SN-B"));
    network.AddCamera(CameraAt(Ip(192, 168, 1, 30), 0xFFFFFF00, "SN-C"));
    network.AddCamera(CameraAt(Ip(192, 168, 1, 30), 0xFFFFFF00, "SN-D"));
    network.AddCamera(CameraAt(Ip(10, 0, 0, 9), 0xFF000000, "SN-E"), 2);  // other adapter
    SelectAdapter(0);
    Control<QPushButton>(*dialog, IDC_SCAN).click();
    EXPECT_TRUE(messages.Take().empty());
    ASSERT_EQ(CameraList().rowCount(), 4);
    const std::vector<std::string> first = Row(0);
    const std::string mac = FormatMac(dialog->Cameras()[0].mac);
    EXPECT_EQ(first, (std::vector<std::string>{"VORN", "VirtualCamera", "left", mac, "169.254.1.5",
                                               "255.255.0.0", "", "Enabled", "NoGood"}));
    EXPECT_EQ(Row(1)[8], "Good");
    EXPECT_EQ(Row(2)[8], "NoGood");
    EXPECT_EQ(Row(3)[8], "NoGood");

    // Lets pending layout and paint events run before the colours are read from the picture.
    QApplication::processEvents();
    // Column 6 is empty for these cameras, so the probe hits plain background. The probe in column
    // 0 further down shows that the colour covers more than one cell.
    EXPECT_EQ(PaintedColour(*dialog, CameraList(), 0, 6), kNoGoodColour);
    EXPECT_EQ(PaintedColour(*dialog, CameraList(), 1, 6), kGoodColour);
    EXPECT_EQ(PaintedColour(*dialog, CameraList(), 3, 0), kNoGoodColour);

    // The other adapter sees only its own camera.
    SelectAdapter(1);
    Control<QPushButton>(*dialog, IDC_SCAN).click();
    // The count falls from four to one, so a scan replaces the earlier rows instead of adding to
    // them.
    ASSERT_EQ(CameraList().rowCount(), 1);
    EXPECT_EQ(Row(0)[4], "10.0.0.9");
    EXPECT_EQ(Row(0)[8], "Good");
}

TEST_F(DialogsTest, AutoConfigForcesEveryCameraThenScansAgain) {
    network.AddCamera(CameraAt(Ip(169, 254, 1, 5), 0xFFFF0000, "SN-A"));
    // SN-B already has a good address, yet AutoConfig moves it as well, from .50 to .12.
    network.AddCamera(CameraAt(Ip(192, 168, 1, 50), 0xFFFFFF00, "SN-B"));
    network.AddCamera(CameraAt(Ip(172, 16, 0, 3), 0xFFFF0000, "SN-C"));
    SelectAdapter(0);
    Control<QPushButton>(*dialog, IDC_SCAN).click();
    Control<QPushButton>(*dialog, IDC_AUTOCONFIG).click();
    EXPECT_EQ(messages.Take(),
              (std::vector<MESSAGE>{{"All cameras are forced to temporary IP address. \nThis "
                                     "address is not stored in the camera.",
                                     false}}));
    ASSERT_EQ(CameraList().rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(Row(row)[4], FormatIp(Ip(192, 168, 1, 11 + row)));
        EXPECT_EQ(Row(row)[8], "Good");
    }

    // A camera that stays silent: "No ACK", and no claim that all were forced.
    network.filter = [](const addrsettest::SENT& s, GVCP_DATAGRAM& answer) {
        return !(s.command == gvcp::GVCP_FORCEIP_CMD && answer.fromIp == Ip(192, 168, 1, 12));
    };
    Control<QPushButton>(*dialog, IDC_AUTOCONFIG).click();
    EXPECT_EQ(messages.Take(), (std::vector<MESSAGE>{{"No ACK", true}}));
}

TEST_F(DialogsTest, SettingsDialogOpensWithTheCamerasValuesAndWritesThem) {
    // The reference reaches the camera's own registers, so the checks at the end do not rely on
    // what the dialogs display.
    vcam::CCameraDevice& device =
        network.AddCamera(CameraAt(Ip(192, 168, 1, 20), 0xFFFFFF00, "SN-B", "bench"));
    SelectAdapter(0);
    Control<QPushButton>(*dialog, IDC_SCAN).click();
    ASSERT_EQ(CameraList().rowCount(), 1);
    // The expectations in the hook count only if it runs. Without this flag, a dialog that never
    // opened would let them pass unnoticed.
    bool opened = false;
    dialog->runSettings = [&](CCameraSettingsDlg& settings) {
        opened = true;
        EXPECT_EQ(settings.windowTitle(), "IP Configuration");
        EXPECT_EQ(Control<QLineEdit>(settings, IDC_VENDOR).text(), "VORN");
        EXPECT_TRUE(Control<QLineEdit>(settings, IDC_VENDOR).isReadOnly());
        EXPECT_EQ(Control<QLineEdit>(settings, IDC_MODEL_NAME).text(), "VirtualCamera");
        // The settings dialog formats the MAC with the second argument set to true, unlike the
        // camera list, which uses the default.
        EXPECT_EQ(Control<QLineEdit>(settings, IDC_MAC_ADDRESS).text().toStdString(),
                  FormatMac(dialog->Cameras()[0].mac, true));
        EXPECT_FALSE(Control<QCheckBox>(settings, IDC_DHCP).isChecked());
        EXPECT_TRUE(Control<QCheckBox>(settings, IDC_PERSISTENT_IP).isChecked());
        EXPECT_EQ(Control<QLineEdit>(settings, IDC_PERSISTENT_IP_ADDRESS).text(), "192.168.1.20");
        EXPECT_EQ(Control<QLineEdit>(settings, IDC_PERSISTENT_SUBNET_MASK).text(), "255.255.255.0");
        EXPECT_EQ(Control<QLineEdit>(settings, IDC_PERSISTENT_GATEWAY).text(), "0.0.0.0");
        EXPECT_EQ(Control<QLineEdit>(settings, IDC_USER_DEFINED_NAME).text(), "bench");

        Control<QCheckBox>(settings, IDC_DHCP).setChecked(true);
        Control<QLineEdit>(settings, IDC_PERSISTENT_IP_ADDRESS).setText("192.168.1.77");
        Control<QLineEdit>(settings, IDC_PERSISTENT_GATEWAY).setText("192.168.1.1");
        Control<QLineEdit>(settings, IDC_USER_DEFINED_NAME).setText("line 3");
        Control<QPushButton>(settings, IDC_WRITE).click();
        EXPECT_EQ(messages.Take(), (std::vector<MESSAGE>{{"Success", false}}));

        // Forgets the packets of the successful write, so the empty check below covers the
        // rejected one alone.
        network.sent.clear();
        // Three octets are not an address. The write has to stop before its first packet, since
        // the other fields are still valid and could otherwise be stored.
        Control<QLineEdit>(settings, IDC_PERSISTENT_SUBNET_MASK).setText("255.255.255");
        Control<QPushButton>(settings, IDC_WRITE).click();
        const std::vector<MESSAGE> shown = messages.Take();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shown[0].failure);
        EXPECT_NE(shown[0].text.find("PersistentIP Subnet Mask"), std::string::npos);
        EXPECT_TRUE(network.sent.empty()) << "nothing is written with a bad address";
    };
    CameraList().setCurrentCell(0, 2);
    dialog->OnCameraClicked();
    EXPECT_TRUE(opened);
    EXPECT_EQ(device.RegisterValue(bs::PERSISTENT_IP), Ip(192, 168, 1, 77));
    EXPECT_EQ(device.RegisterValue(bs::PERSISTENT_SUBNET_MASK), 0xFFFFFF00u);
    EXPECT_EQ(device.RegisterValue(bs::PERSISTENT_DEFAULT_GATEWAY), Ip(192, 168, 1, 1));
    // The list was scanned again after the dialog closed: the new name and DHCP show.
    ASSERT_EQ(CameraList().rowCount(), 1);
    EXPECT_EQ(Row(0)[2], "line 3");
    EXPECT_EQ(Row(0)[6], "Enabled");
}

TEST_F(DialogsTest, ACameraHeldByAnotherApplicationShowsAccessDenied) {
    vcam::CAMERA_CONFIG config = CameraAt(Ip(192, 168, 1, 20), 0xFFFFFF00, "SN-B");
    // Makes the virtual camera refuse the control claim that a write needs first.
    config.refuseControl = true;
    network.AddCamera(config);
    SelectAdapter(0);
    Control<QPushButton>(*dialog, IDC_SCAN).click();
    // Drops the packets of the first scan, so the count below starts at the click on Write.
    network.sent.clear();
    dialog->runSettings = [&](CCameraSettingsDlg& settings) {
        Control<QPushButton>(settings, IDC_WRITE).click();
    };
    CameraList().setCurrentCell(0, 0);
    dialog->OnCameraClicked();
    // One message although control was claimed three times: the retries stay quiet and the user
    // sees only the final result.
    EXPECT_EQ(messages.Take(), (std::vector<MESSAGE>{{"Access Denied!", true}}));
    ASSERT_EQ(network.sent.size(), 4u);  // three claims, then the new scan
    // The last packet is a discovery, so the list is refreshed after the settings dialog closes
    // even when the write failed.
    EXPECT_EQ(network.sent[3].command, gvcp::GVCP_DISCOVERY_CMD);
}

}  // namespace
