// Device configuration files: what is exported (read-write integers, booleans and floats in
// node order, nothing else), a round trip with exact floats, per-feature errors reported
// while the run goes on, and files that end an import.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "snapview/devcfg/DevCfgExportImportDlg.h"
#include "snapview/devcfg/DeviceConfigFile.h"
#include "tests/genicam/GenicamTestSupport.h"
#include "tests/snapview/SnapviewTestSupport.h"

namespace snapview {
namespace {

namespace fs = std::filesystem;
using genicamtest::CLoadedMap;

// Registers at 0x100.. hold the camera's values; SensorWidth is read-only, Raw a register
// node, Mode an enumeration and Label a string (neither kind goes into the file).
constexpr const char* kCamera = R"(
<Integer Name="SensorWidth"><Value>2048</Value><ImposedAccessMode>RO</ImposedAccessMode></Integer>
<Integer Name="Width"><pValue>WidthReg</pValue><Min>16</Min><Max>2048</Max><Inc>16</Inc></Integer>
<IntReg Name="WidthReg"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
<Float Name="Exposure"><pValue>ExposureReg</pValue><Min>0</Min><Max>1e9</Max></Float>
<FloatReg Name="ExposureReg"><Address>0x108</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
<Boolean Name="Reverse"><pValue>ReverseReg</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>
<IntReg Name="ReverseReg"><Address>0x110</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
<Register Name="Raw"><Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
<Enumeration Name="Mode"><EnumEntry Name="A"><Value>0</Value></EnumEntry><EnumEntry Name="B"><Value>1</Value></EnumEntry><Value>0</Value></Enumeration>
<Float Name="Gain"><Value>0.1</Value></Float>
)";

// Records what a run reports. The range starts at -1 so that a run that never sets it differs from
// one over nothing, which would set 0. Steps and texts add up over runs that share one object.
class CRecordingProgress : public IDevCfgProgress {
public:
    void SetRange(int count) override { range = count; }
    void Step() override { ++steps; }
    void SetText(const std::string& text) override { texts.push_back(text); }
    int range = -1;
    int steps = 0;
    std::vector<std::string> texts;
};

// Every test works in its own directory and collects error texts in m_errors, which keeps growing
// over several runs within a test unless it is cleared.
class DeviceConfig : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep test processes running side by side out
        // of each other's files.
        m_dir = fs::temp_directory_path() /
                ("snapview-devcfg-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        // A directory with the same name may remain from an earlier process that ended before
        // TearDown, so it is emptied first.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    // A file that cannot be opened reads as an empty string, so a missing export makes the
    // searches for expected text fail.
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void Write(const std::string& path, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before an import opens the file.
        std::ofstream(path) << text;
    }
    // The sink holds a pointer to the fixture and is valid only as long as the test object.
    DevCfgErrorSink Errors() {
        return [this](const std::string& text) { m_errors.push_back(text); };
    }

    fs::path m_dir;
    std::vector<std::string> m_errors;
};

TEST_F(DeviceConfig, ExportsReadWriteValuesInNodeOrder) {
    CLoadedMap camera(kCamera);
    camera.port.SetBE(0x100, 640);
    camera.port.SetBE(0x110, 1);
    // The value has 17 significant digits, as many as a double can need to be read back unchanged,
    // so any shorter fixed precision would show in the file.
    GenApi::CFloatPtr(camera.Node("Exposure"))->SetValue(1234.5678901234567);
    CRecordingProgress progress;
    ASSERT_TRUE(ExportDeviceConfiguration(Path("a.dcf"), *camera.map._Ptr(), progress, Errors()));
    EXPECT_TRUE(m_errors.empty());

    const std::string file = Read(Path("a.dcf"));
    // Matching one unbroken string checks the order, the absence of anything between the elements
    // and the number format together: the boolean is written as 1, and 0.1 stays 0.1 without the
    // trailing digits that printing at 17 places would add. Gain has a plain value and no register
    // behind it, and is exported all the same.
    EXPECT_NE(file.find("<CameraDeviceConfiguration>"
                        "<Integer Name=\"Width\">640</Integer>"
                        "<Float Name=\"Exposure\">1234.5678901234567</Float>"
                        "<Boolean Name=\"Reverse\">1</Boolean>"
                        "<Float Name=\"Gain\">0.1</Float>"
                        "</CameraDeviceConfiguration>"),
              std::string::npos)
        << file;
    // Read-only, register, enumeration and the underlying register nodes stay out.
    for (const char* absent : {"SensorWidth", "Raw", "Mode", "WidthReg"}) {
        EXPECT_EQ(file.find(absent), std::string::npos) << absent;
    }
    GenApi::node_vector nodes;
    camera.map._Ptr()->GetNodes(nodes);
    // An export counts all nodes of the map, including those it leaves out of the file, so range
    // and steps both equal the node count and not the four values written.
    EXPECT_EQ(progress.range, int(nodes.size()));
    EXPECT_EQ(progress.steps, int(nodes.size()));
    EXPECT_NE(std::find(progress.texts.begin(), progress.texts.end(), "Exporting Exposure"),
              progress.texts.end());
}

TEST_F(DeviceConfig, RoundTripRestoresExactValuesIntoAnotherCamera) {
    CLoadedMap source(kCamera);
    // The values cover a fraction with no exact binary form, a small exponent and many digits.
    // Near 123456789 doubles lie about 1.5e-8 apart, so the last entry is stored as the next
    // double above the whole number; dropping its final digits would give 123456789 itself.
    const double exposures[] = {0.1, 1e-7, 3.141592653589793, 123456789.00000001};
    for (const double exposure : exposures) {
        source.port.SetBE(0x100, 1024);
        GenApi::CFloatPtr(source.Node("Exposure"))->SetValue(exposure);
        CRecordingProgress progress;
        ASSERT_TRUE(
            ExportDeviceConfiguration(Path("r.dcf"), *source.map._Ptr(), progress, Errors()));

        // A new target for each value means that a match cannot be left over from the import
        // before.
        CLoadedMap target(kCamera);
        ASSERT_TRUE(
            ImportDeviceConfiguration(Path("r.dcf"), *target.map._Ptr(), progress, Errors()));
        // Exact equality is intended here: the text form must give back the same double, not a
        // near one.
        EXPECT_EQ(GenApi::CFloatPtr(target.Node("Exposure"))->GetValue(), exposure);
        EXPECT_EQ(target.port.GetBE(0x100), 1024u);
        EXPECT_NE(std::find(progress.texts.begin(), progress.texts.end(), "Importing Width"),
                  progress.texts.end());
    }
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(DeviceConfig, ImportReportsEachRefusedFeatureAndGoesOn) {
    // 650 lies within the limits of 16 and 2048, so only the increment rules it out: 40 * 16 is
    // 640, and 10 are left over.
    Write(Path("b.dcf"),
          "<?xml version=\"1.0\"?>\n<CameraDeviceConfiguration>\n"
          "  <Integer Name=\"Width\">650</Integer>\n"         // not a multiple of 16
          "  <Integer Name=\"SensorWidth\">1</Integer>\n"     // read-only: skipped silently
          "  <Integer Name=\"OtherModelOnly\">1</Integer>\n"  // missing: skipped silently
          "  <Float Name=\"Exposure\">fast</Float>\n"         // not a number
          "  <Boolean Name=\"Reverse\">1</Boolean>\n"
          "</CameraDeviceConfiguration>\n");
    CLoadedMap camera(kCamera);
    camera.port.SetBE(0x100, 640);
    CRecordingProgress progress;
    // Refused features do not make the import fail. It returns true and the errors reach the
    // caller only through the sink.
    EXPECT_TRUE(ImportDeviceConfiguration(Path("b.dcf"), *camera.map._Ptr(), progress, Errors()));
    ASSERT_EQ(m_errors.size(), 2u);
    EXPECT_NE(m_errors[0].find("Width"), std::string::npos) << m_errors[0];
    EXPECT_NE(m_errors[1].find("fast"), std::string::npos) << m_errors[1];
    // The register still holds the 640 set at the start, so the refused 650 was neither written
    // nor rounded to a valid step.
    EXPECT_EQ(camera.port.GetBE(0x100), 640u);
    EXPECT_EQ(camera.port.GetBE(0x110), 1u);  // the feature after the errors was set
    // An import counts the elements in the file, not the nodes of the camera. Skipped and refused
    // elements also take a step, so progress reaches the end.
    EXPECT_EQ(progress.range, 5);
    EXPECT_EQ(progress.steps, 5);
}

TEST_F(DeviceConfig, ImportEndsOnTextBetweenElementsAndOnBrokenFiles) {
    Write(Path("text.dcf"),
          "<CameraDeviceConfiguration><Integer Name=\"Width\">32</Integer>stray"
          "<Boolean Name=\"Reverse\">1</Boolean></CameraDeviceConfiguration>");
    CLoadedMap camera(kCamera);
    CRecordingProgress progress;
    // Values are applied while the file is read and are not taken back when the import ends early.
    // Width therefore keeps 32, while Reverse, which follows the stray text, is not reached.
    EXPECT_FALSE(
        ImportDeviceConfiguration(Path("text.dcf"), *camera.map._Ptr(), progress, Errors()));
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_NE(m_errors[0].find("text.dcf"), std::string::npos);
    EXPECT_EQ(camera.port.GetBE(0x100), 32u);  // the element before the text was set
    EXPECT_EQ(camera.port.GetBE(0x110), 0u);

    // This file stops inside an element, and none.dcf below is never written. Each of the two adds
    // one error to the one already recorded, which makes three.
    Write(Path("broken.dcf"), "<CameraDeviceConfiguration><Integer Name=\"Width\">");
    EXPECT_FALSE(
        ImportDeviceConfiguration(Path("broken.dcf"), *camera.map._Ptr(), progress, Errors()));
    EXPECT_FALSE(
        ImportDeviceConfiguration(Path("none.dcf"), *camera.map._Ptr(), progress, Errors()));
    EXPECT_EQ(m_errors.size(), 3u);
}

TEST_F(DeviceConfig, ExportReportsAFailingFeatureAndAnUnwritableFile) {
    CLoadedMap camera(kCamera);
    // With failing reads, the features backed by registers cannot be exported, yet the call still
    // returns true and writes the remaining ones.
    camera.port.failReads = true;
    CRecordingProgress progress;
    ASSERT_TRUE(ExportDeviceConfiguration(Path("c.dcf"), *camera.map._Ptr(), progress, Errors()));
    // Width, Exposure and Reverse each failed to read; Gain needs no port.
    EXPECT_EQ(m_errors.size(), 3u);
    EXPECT_NE(Read(Path("c.dcf")).find("<Float Name=\"Gain\">0.1</Float>"), std::string::npos);

    // The sink keeps adding to the same list, so it is emptied, and reads work again; the single
    // error expected next can then come only from the file.
    m_errors.clear();
    camera.port.failReads = false;
    // The directories in this path do not exist, so the file cannot be created. Unlike a failing
    // feature, this makes the export return false.
    EXPECT_FALSE(
        ExportDeviceConfiguration(Path("no/such/dir.dcf"), *camera.map._Ptr(), progress, Errors()));
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_NE(m_errors[0].find("no/such/dir.dcf"), std::string::npos);
}

TEST_F(DeviceConfig, ProgressDialogFollowsTheRun) {
    snapviewtest::Application();
    CLoadedMap camera(kCamera);
    CDevCfgExportImportDlg dialog(nullptr, "Exporting device configuration...");
    dialog.show();
    // The dialog is itself the progress object, so the run drives it directly through the calls
    // that the recording class stores.
    ASSERT_TRUE(ExportDeviceConfiguration(Path("d.dcf"), *camera.map._Ptr(), dialog, Errors()));
    GenApi::node_vector nodes;
    camera.map._Ptr()->GetNodes(nodes);
    EXPECT_EQ(dialog.Maximum(), int(nodes.size()));
    EXPECT_EQ(dialog.Position(), int(nodes.size()));
    // The text is not cleared when the run ends: it still names Gain, while the position has
    // reached the maximum.
    EXPECT_EQ(dialog.Text(), "Exporting Gain");
    EXPECT_EQ(dialog.windowTitle(), "Exporting device configuration...");
}

}  // namespace
}  // namespace snapview
