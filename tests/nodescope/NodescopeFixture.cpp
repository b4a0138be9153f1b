/*
 * Builds the GenICam description and the rig that the control's tests run on. FixtureDescription
 * joins hand-written nodes with registers generated from the address constants, and Describe wraps
 * them into a document. Constructing a CControlRig starts Qt if needed, places the control in a
 * host window, attaches the scripted prompt and seeds some registers. Load then hands over the
 * port settings and finally the xml, after which Item and Labels look into the resulting tree.
 */
#include "tests/nodescope/NodescopeFixture.h"

#include <QVBoxLayout>

#include "tests/genicam/GenicamTestSupport.h"

namespace nodescopetest {

namespace {

// The address is printed in decimal, so kWidthReg (0x100) becomes 256. Big-endian byte order has
// to match SetBE and GetBE of the host port, or seeded values would read back swapped.
std::string IntReg(const char* name, uint64_t address, int length, const char* access = "RW") {
    return std::string("<IntReg Name=\"") + name + "\"><Address>" + std::to_string(address) +
           "</Address><Length>" + std::to_string(length) + "</Length><AccessMode>" + access +
           "</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>"
           "<Endianess>BigEndian</Endianess></IntReg>\n";
}

}  // namespace

std::string Describe(const std::string& nodes) {
    return genicamtest::Document(nodes);
}

std::string FixtureDescription() {
    // Gain and Label carry their addresses as literals here: 264 is kGainReg (0x108) and 512 is
    // kLabelReg (0x200), so a change to either constant must be repeated in this text. The
    // constant Zero node switches off both the Gone category and the Hidden entry of Mode.
    std::string nodes = R"(
<Category Name="Root">
  <pFeature>Image</pFeature><pFeature>Network</pFeature><pFeature>Hidden</pFeature>
  <pFeature>Gone</pFeature>
</Category>
<Category Name="Image">
  <pFeature>Width</pFeature><pFeature>Gain</pFeature><pFeature>Mode</pFeature>
  <pFeature>Flag</pFeature><pFeature>Label</pFeature><pFeature>Start</pFeature>
  <pFeature>Big</pFeature><pFeature>GevSCPSPacketSize</pFeature>
  <pFeature>GevTimestampValue</pFeature><pFeature>Fixed</pFeature>
  <pFeature>WidthReg</pFeature><pFeature>Blob</pFeature><pFeature>Device</pFeature>
</Category>
<Register Name="Blob"><Address>1024</Address><Length>4</Length><AccessMode>RO</AccessMode>
  <pPort>Device</pPort></Register>
<Category Name="Network">
  <pFeature>IP_Camera</pFeature><pFeature>IP</pFeature><pFeature>Ip_x</pFeature>
  <pFeature>GevCurrentIPAddress</pFeature><pFeature>GevMACAddress</pFeature>
</Category>
<Category Name="Hidden"><Visibility>Invisible</Visibility><pFeature>HiddenInt</pFeature></Category>
<Category Name="Gone"><pIsAvailable>Zero</pIsAvailable><pFeature>GoneInt</pFeature></Category>
<Integer Name="Zero"><Value>0</Value></Integer>
<Integer Name="Width">
  <ToolTip>Width of the image.</ToolTip>
  <pIsLocked>TLParamsLocked</pIsLocked>
  <pValue>WidthReg</pValue><Min>16</Min><Max>4096</Max><Inc>4</Inc>
</Integer>
<Integer Name="TLParamsLocked"><Visibility>Invisible</Visibility><pValue>LockReg</pValue>
  <Min>0</Min><Max>1</Max></Integer>
<Float Name="Gain"><Description>Amplification.</Description><pValue>GainReg</pValue>
  <Min>-1e300</Min><Max>1e300</Max></Float>
<FloatReg Name="GainReg"><Address>264</Address><Length>8</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
<Enumeration Name="Mode">
  <EnumEntry Name="Off"><Value>0</Value></EnumEntry>
  <EnumEntry Name="Hidden"><pIsImplemented>Zero</pIsImplemented><Value>5</Value></EnumEntry>
  <EnumEntry Name="On"><Value>1</Value></EnumEntry>
  <EnumEntry Name="Auto"><Value>2</Value></EnumEntry>
  <pValue>ModeReg</pValue>
</Enumeration>
<Boolean Name="Flag"><pValue>FlagReg</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>
<StringReg Name="Label"><Address>512</Address><Length>16</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort></StringReg>
<Command Name="Start"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
<Integer Name="Big"><pValue>BigReg</pValue><Min>0</Min><Max>9223372036854775807</Max></Integer>
<Integer Name="GevSCPSPacketSize"><pValue>PacketReg</pValue><Min>576</Min><Max>9000</Max>
  <Inc>4</Inc></Integer>
<Integer Name="GevTimestampValue"><pValue>StampReg</pValue></Integer>
<Integer Name="Fixed"><Value>7</Value></Integer>
<Integer Name="IP_Camera"><pValue>IpReg</pValue></Integer>
<Integer Name="IP"><Value>3</Value></Integer>
<Integer Name="Ip_x"><Value>4</Value></Integer>
<Integer Name="GevCurrentIPAddress"><pValue>IpReg</pValue></Integer>
<Integer Name="GevMACAddress"><pValue>MacReg</pValue></Integer>
<Integer Name="HiddenInt"><Value>1</Value></Integer>
<Integer Name="GoneInt"><Value>1</Value></Integer>
)";
    // Each name must match a pValue reference in the text above. IpReg backs two features,
    // IP_Camera and GevCurrentIPAddress, so a write through one changes the other.
    nodes += IntReg("WidthReg", kWidthReg, 4);
    nodes += IntReg("LockReg", kLockReg, 4);
    nodes += IntReg("ModeReg", kModeReg, 4);
    nodes += IntReg("FlagReg", kFlagReg, 4);
    nodes += IntReg("StartReg", kStartReg, 4);
    nodes += IntReg("BigReg", kBigReg, 8);
    nodes += IntReg("PacketReg", kPacketReg, 4);
    nodes += IntReg("StampReg", kStampReg, 8);
    nodes += IntReg("IpReg", kIpReg, 4);
    nodes += IntReg("MacReg", kMacReg, 8);
    return Describe(nodes);
}

void EnsureApplication() {
    // Qt allows one application object per process, so an existing one is reused by later rigs.
    if (QApplication::instance() == nullptr) {
        // QApplication keeps references to argc and argv for its whole life, hence the static
        // storage.
        static int argc = 1;
        static char name[] = "nodescope_test";
        static char* argv[] = {name, nullptr};
        // The platform is chosen while QApplication is constructed, so the variable has to be set
        // before that.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
}

CControlRig::CControlRig() {
    EnsureApplication();
    host = std::make_unique<CHostWindow>();
    host->resize(600, 800);
    // The host window is the Qt parent and deletes the control; the member is a plain, non-owning
    // pointer.
    control = new nodescope::CNodescopeCtrl(host.get());
    auto* layout = new QVBoxLayout(host.get());
    layout->addWidget(control);
    control->SetPrompt(&prompt);
    // Unset memory reads as 0, which is below Width's minimum of 16. The seed 640 fits range and
    // increment: (640 - 16) / 4 = 156. Mode 1 selects the entry On.
    port.SetBE(kWidthReg, 640);
    port.SetBE(kPacketReg, 1500);
    port.SetBE(kModeReg, 1);
}

// Members die in reverse order: the host goes first and takes the control with it, while the
// prompt and port it points to still exist.
CControlRig::~CControlRig() = default;

void CControlRig::Load(const std::string& xml, bool readOnly) {
    control->SetPortName("Device");
    control->SetPort(&port);
    control->SetReadOnly(readOnly);
    // The xml comes last because setting it builds the tree, which reads features through the port
    // and name given above.
    control->SetXml(xml);
}

proptree::CPropTreeItem* CControlRig::Item(const std::string& name) const {
    return control->FindItem(name);
}

// A null parent means the top level, so passing the result of a failed Item lookup yields the root
// labels, not an empty list.
std::vector<std::string> CControlRig::Labels(const proptree::CPropTreeItem* parent) const {
    std::vector<std::string> labels;
    const auto& children =
        parent != nullptr ? parent->GetChildren() : control->GetTree().GetRootItems();
    for (const auto& child : children) {
        labels.push_back(child->GetLabelText().toStdString());
    }
    return labels;
}

}  // namespace nodescopetest
