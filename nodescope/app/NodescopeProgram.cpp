#include "nodescope/app/NodescopeProgram.h"

#include <QApplication>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "genicam/GenApi.h"
#include "nodescope/NodescopeCtrl.h"
#include "tools/portix/CliError.h"
#include "tools/portix/Session.h"

namespace nodescopeapp {
namespace {

using components::HRESULT;

// The description file's register space: unwritten bytes read as 0. Writes are refused
// (the window is read-only anyway).
class CMemoryPort : public nodescope::_IPort {
public:
    HRESULT QueryInterface(const components::IID& iid, void** ppv) override {
        if (iid == components::IID_IUnknown || iid == nodescope::IID__IPort) {
            *ppv = static_cast<nodescope::_IPort*>(this);
            return components::S_OK;
        }
        *ppv = nullptr;
        return components::E_NOINTERFACE;
    }
    void Release() override {}
    HRESULT Read(uint64_t, uint8_t* buffer, uint64_t length) override {
        std::fill(buffer, buffer + length, uint8_t{0});
        return components::S_OK;
    }
    HRESULT Write(uint64_t, const uint8_t*, uint64_t) override { return components::E_FAIL; }
};

// A camera's register port through Portix. Transfers beyond 32-bit addresses fail.
class CCameraPort : public nodescope::_IPort {
public:
    explicit CCameraPort(const portixcli::CCamera& camera) : m_camera(camera) {}
    HRESULT QueryInterface(const components::IID& iid, void** ppv) override {
        if (iid == components::IID_IUnknown || iid == nodescope::IID__IPort) {
            *ppv = static_cast<nodescope::_IPort*>(this);
            return components::S_OK;
        }
        *ppv = nullptr;
        return components::E_NOINTERFACE;
    }
    void Release() override {}
    HRESULT Read(uint64_t address, uint8_t* buffer, uint64_t length) override {
        return Transfer(address, length, [&] {
            m_camera.Read(static_cast<uint32_t>(address), buffer, static_cast<uint32_t>(length));
        });
    }
    HRESULT Write(uint64_t address, const uint8_t* buffer, uint64_t length) override {
        return Transfer(address, length, [&] {
            m_camera.Write(static_cast<uint32_t>(address), buffer, static_cast<uint32_t>(length));
        });
    }

private:
    template <typename TTransfer>
    HRESULT Transfer(uint64_t address, uint64_t length, TTransfer transfer) {
        if (address > UINT32_MAX || length > UINT32_MAX - address) {
            return components::E_INVALIDARG;
        }
        try {
            transfer();
            return components::S_OK;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "nodescope: %s\n", e.what());
            return components::E_FAIL;
        }
    }

    const portixcli::CCamera& m_camera;
};

// Without a user to answer: boxes go to standard error, questions are answered Yes
// (read on), and any error makes the exit status 1.
class CStderrPrompt : public nodescope::IPrompt {
public:
    int MessageBox(QWidget*, const QString& text, const QString& caption,
                   nodescope::EPromptIcon icon, nodescope::EPromptButtons buttons) override {
        std::fprintf(stderr, "nodescope: %s: %s\n", caption.toLocal8Bit().constData(),
                     text.simplified().toLocal8Bit().constData());
        if (icon == nodescope::EPromptIcon::Error) {
            failed = true;
        }
        return buttons == nodescope::EPromptButtons::YesNo ? nodescope::IDYES : nodescope::IDOK;
    }
    bool failed = false;
};

bool ReadFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    content = text.str();
    return !in.bad();
}

}  // namespace

std::string HelpText() {
    return "Usage: nodescope [--bus BUS] DEVICE [--set NAME=VALUE]... [--screenshot FILE.png]\n"
           "       nodescope --xml FILE [--screenshot FILE.png]\n"
           "\n"
           "Shows a camera's features as an editable tree. DEVICE is a device name, an IP\n"
           "address, a MAC address or the index that 'portix list' shows; --bus BUS limits\n"
           "the search to one bus. --xml FILE shows a description file against an empty\n"
           "register space, read-only.\n"
           "\n"
           "  --set NAME=VALUE   edit a feature as a user would (repeatable), then exit\n"
           "  --screenshot FILE  render the window to a PNG file and exit\n"
           "  --help             show this text\n";
}

bool ParseCommandLine(const std::vector<std::string>& args, PROGRAM_OPTIONS& options,
                      std::string& error) {
    options = PROGRAM_OPTIONS{};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--bus" || arg == "--xml" || arg == "--screenshot" || arg == "--set") {
            if (!hasValue) {
                error = arg + " needs a value";
                return false;
            }
            const std::string& value = args[++i];
            if (arg == "--bus") {
                options.bus = value;
            } else if (arg == "--xml") {
                options.xmlFile = value;
            } else if (arg == "--screenshot") {
                options.screenshot = value;
            } else {
                const size_t equals = value.find('=');
                if (equals == std::string::npos || equals == 0) {
                    error = "--set takes NAME=VALUE, not '" + value + "'";
                    return false;
                }
                options.edits.emplace_back(value.substr(0, equals), value.substr(equals + 1));
            }
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else if (options.device.empty()) {
            options.device = arg;
        } else {
            error = "unexpected argument '" + arg + "'";
            return false;
        }
    }
    if (options.help) {
        return true;
    }
    if (options.device.empty() == options.xmlFile.empty()) {
        error = options.device.empty() ? "name a DEVICE or --xml FILE"
                                       : "name either a DEVICE or --xml FILE, not both";
        return false;
    }
    if (!options.xmlFile.empty() && (!options.edits.empty() || !options.bus.empty())) {
        error = "--set and --bus need a DEVICE";
        return false;
    }
    return true;
}

std::string PortNameFor(const std::string& xml) {
    try {
        GenApi::CNodeMapRef map;
        map._LoadXMLFromString(xml);
        if (map._GetNode("Device") != nullptr) {
            return "Device";
        }
        GenApi::node_vector nodes;
        map._GetNodes(nodes);
        for (GenApi::INode* node : nodes) {
            if (node->GetPrincipalInterfaceType() == GenApi::intfIPort) {
                return node->GetName();
            }
        }
    } catch (const GenICam::GenericException&) {
        // The control shows what is wrong with the file.
    }
    return "Device";
}

int RunNodescope(int argc, char** argv) {
    PROGRAM_OPTIONS options;
    std::string error;
    if (!ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "nodescope: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    const bool unattended = !options.screenshot.empty() || !options.edits.empty();

    std::string xml;
    std::string title;
    std::unique_ptr<portixcli::CTransportLayer> transport;
    std::unique_ptr<portixcli::CCamera> camera;
    std::unique_ptr<nodescope::_IPort> port;
    try {
        if (!options.xmlFile.empty()) {
            if (!ReadFile(options.xmlFile, xml)) {
                std::fprintf(stderr, "nodescope: cannot read %s\n", options.xmlFile.c_str());
                return 1;
            }
            title = options.xmlFile;
            port = std::make_unique<CMemoryPort>();
        } else {
            transport = std::make_unique<portixcli::CTransportLayer>();
            camera = portixcli::OpenCamera(*transport, options.device, options.bus);
            xml = portixcli::LoadDescription(*camera);
            title = camera->Name();
            port = std::make_unique<CCameraPort>(*camera);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nodescope: %s\n", e.what());
        return 1;
    }

    // Unattended runs need no screen: without a display they render offscreen.
    if (unattended && std::getenv("QT_QPA_PLATFORM") == nullptr &&
        std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Nodescope - %1").arg(QString::fromStdString(title)));
    window.resize(640, 800);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* control = new nodescope::CNodescopeCtrl(&window);
    layout->addWidget(control);
    CStderrPrompt stderrPrompt;
    if (unattended) {
        control->SetPrompt(&stderrPrompt);
    }
    control->SetPortName(PortNameFor(xml));
    control->SetPort(port.get());
    control->SetReadOnly(!options.xmlFile.empty());
    window.show();
    control->SetXml(xml);

    int status = 0;
    for (const auto& [name, value] : options.edits) {
        if (!control->EditRow(name, value, error)) {
            std::fprintf(stderr, "nodescope: --set %s: %s\n", name.c_str(), error.c_str());
            status = 1;
        }
    }
    if (!options.screenshot.empty()) {
        QApplication::processEvents();
        if (!window.grab().save(QString::fromStdString(options.screenshot), "PNG")) {
            std::fprintf(stderr, "nodescope: cannot write %s\n", options.screenshot.c_str());
            status = 1;
        }
    }
    if (unattended) {
        return status != 0 || stderrPrompt.failed ? 1 : 0;
    }
    return application.exec();
}

}  // namespace nodescopeapp
