// 'portix setup': the capture filter in the network configuration, through the setup
// library's three functions.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/Adapters.h"
#include "platform/DataFolder.h"
#include "setup/svpathsetup/SVPATHSetup.h"
#include "tools/portix/CliError.h"
#include "tools/portix/Commands.h"
#include "tools/portix/Json.h"
#include "tools/portix/SetupLanedrive.h"
#include "tools/portix/TextFormat.h"

namespace portixcli {

namespace {

// One adapter below the filter, converted from the library's UTF-16 record. The adapter field
// keeps the name as the library reports it, which is what SetBinding compares an argument against.
struct BINDING {
    std::string adapter;
    bool enabled = false;
};

// A code without its own case gets the general text; Fail prints the number next to it, which
// keeps such codes apart.
const char* ResultText(int result) {
    switch (result) {
        case SVPATHSETUP_ERR_INF_COPY:
            return "the installation files could not be stored";
        case SVPATHSETUP_ERR_OPEN:
            return "the network configuration could not be opened for writing";
        case SVPATHSETUP_ERR_CLASS:
            return "the network service class could not be obtained";
        case SVPATHSETUP_ERR_INSTALL:
            return "installing the filter failed";
        case SVPATHSETUP_ERR_APPLY:
            return "the changes could not be written";
        case SVPATHSETUP_ERR_NOT_FOUND:
            return "the capture filter is not installed";
        case SVPATHSETUP_ERR_COMPONENT_CLASS:
            return "the installed filter component is damaged";
        case SVPATHSETUP_ERR_REMOVE:
            return "removing the filter failed";
        case SVPATHSETUP_ERR_BINDINGS:
            return "the filter's bindings could not be read";
        case SVPATHSETUP_ERR_BINDING_CHANGE:
            return "the binding could not be changed";
        default:
            return "the setup library failed";
    }
}

// The system's network configuration lives in a root-owned store unless the environment
// points it elsewhere.
std::string RootHint() {
    // The effective user counts, so a run under sudo gets no hint. The variable merely has to be
    // set; its value is not looked at here.
    if (geteuid() == 0 || std::getenv("LUMENAR_SYSTEM_REGISTRY") != nullptr) {
        return std::string();
    }
    return "; changing the system's network configuration needs root: run it with sudo, or "
           "point LUMENAR_SYSTEM_REGISTRY at a writable folder";
}

// Builds "<what>: <reason> (setup result N)" plus the root hint and throws. It never returns, so
// callers may take success for granted after their result check. The hint depends on the user and
// the environment, not on the result.
[[noreturn]] void Fail(const std::string& what, int result) {
    throw CCliError(what + ": " + ResultText(result) + " (setup result " + std::to_string(result) +
                    ")" + RootHint());
}

// Nothing when the filter is not installed.
bool QueryBindings(std::vector<BINDING>& bindings) {
    bindings.clear();
    uint32_t count = 0;
    // The first call passes no records and asks for the count; the second fills an array of that
    // size. Not installed is an ordinary answer only here; from the second call it is a failure
    // like the others.
    int result = SVPATHSetupControlBindings(SVPATHSETUP_MODE_QUERY, nullptr, &count);
    if (result == SVPATHSETUP_ERR_NOT_FOUND) {
        return false;
    }
    if (result != SVPATHSETUP_SUCCESS) {
        Fail("cannot read the filter's bindings", result);
    }
    std::vector<SVPATH_BINDING_INFO> records(count);
    result = SVPATHSetupControlBindings(SVPATHSETUP_MODE_QUERY, records.data(), &count);
    if (result != SVPATHSETUP_SUCCESS) {
        Fail("cannot read the filter's bindings", result);
    }
    // The second call gets count by address and may change it, so the loop stops at the smaller of
    // count and the array's size: with 3 records and a returned count of 5, 3 are read.
    for (uint32_t i = 0; i < count && i < records.size(); ++i) {
        const char16_t* name = records[i].name;
        // A name that fills its whole field has no terminator, so the search ends at the field's
        // size.
        const size_t length = std::find(name, name + SVPATHSETUP_NAME_CHARS, u'\0') - name;
        bindings.push_back(
            BINDING{Utf16ToUtf8(std::u16string(name, length)), records[i].enabled != 0});
    }
    return true;
}

// The adapter's name as the filter's bindings show it: its alias (cut before " - ") when
// it has one, else the kernel name.
std::string DisplayNameOf(const std::string& interfaceName) {
    // The name becomes part of a path below, so one that is empty, holds a slash or starts with a
    // dot is handed back unchanged instead of being looked up.
    if (interfaceName.find('/') != std::string::npos || interfaceName.empty() ||
        interfaceName[0] == '.') {
        return interfaceName;
    }
    std::ifstream aliasFile("/sys/class/net/" + interfaceName + "/ifalias");
    std::string alias;
    // A missing or empty alias file leaves alias empty, which selects the kernel name. An alias
    // "Left - port 2" gives "Left"; one without " - " is kept whole.
    std::getline(aliasFile, alias);
    return alias.empty() ? interfaceName : alias.substr(0, alias.find(" - "));
}

// "up" or "down" for the adapter's link; null when the adapter is not found.
const char* LinkText(const std::string& adapterName) {
    platform::ADAPTER_INFO adapter;
    if (!platform::FindAdapterByName(adapterName, adapter)) {
        return nullptr;
    }
    return adapter.up ? "up" : "down";
}

std::string StatusText(bool installed, const std::vector<BINDING>& bindings) {
    if (!installed) {
        return "capture filter: not installed ('portix setup install' installs it)\n";
    }
    std::string out = "capture filter: installed\n";
    if (bindings.empty()) {
        out += "  no Ethernet adapters\n";
    }
    for (const BINDING& binding : bindings) {
        std::string line = "  " + Printable(binding.adapter);
        // Pads to 24 characters but keeps at least two spaces after a long name: "eth1" makes 6
        // with its indent and is filled up to 24, while a name of 30 makes 32 and grows to 34.
        line.resize(std::max<size_t>(line.size() + 2, 24), ' ');
        const char* link = LinkText(binding.adapter);
        out += line + (binding.enabled ? "bound" : "not bound") +
               (link != nullptr ? std::string(", link ") + link : std::string()) + "\n";
    }
    return out;
}

// Tries the argument first as a name from the bindings, then as a kernel interface name turned
// into its display name, so "eth1" and its alias "Left" can reach the same adapter. The bindings
// are read first so that an unknown name is refused before anything is changed.
void SetBinding(const std::string& interfaceName, bool enable, std::string& out) {
    std::vector<BINDING> bindings;
    if (!QueryBindings(bindings)) {
        throw CCliError("the capture filter is not installed ('portix setup install' installs it)");
    }
    std::string name = interfaceName;
    const auto named = [&](const std::string& candidate) {
        return std::any_of(bindings.begin(), bindings.end(),
                           [&](const BINDING& binding) { return binding.adapter == candidate; });
    };
    if (!named(name)) {
        name = DisplayNameOf(interfaceName);
    }
    if (!named(name)) {
        throw CCliError("no adapter '" + interfaceName +
                        "' below the capture filter ('portix setup status' lists them)");
    }
    // The record starts zeroed and the copy stops one character short of the field, so the name
    // stays terminated; a longer one is cut.
    SVPATH_BINDING_INFO record{};
    const std::u16string wide = Utf8ToUtf16(name);
    std::copy_n(wide.begin(), std::min<size_t>(wide.size(), SVPATHSETUP_NAME_CHARS - 1),
                record.name);
    record.enabled = enable ? 1 : 0;
    uint32_t count = 1;
    const int result = SVPATHSetupControlBindings(SVPATHSETUP_MODE_APPLY, &record, &count);
    if (result != SVPATHSETUP_SUCCESS) {
        Fail(std::string("cannot ") + (enable ? "bind" : "unbind") + " " + name, result);
    }
    out += std::string("capture filter ") + (enable ? "bound to " : "unbound from ") + name + "\n";
}

void Install(const CLI_OPTIONS& options, std::string& out) {
    const std::string folder =
        options.infFolder.empty()
            ? platform::FindDataFolder(platform::ProgramFolder(), "inf", "svpathd.inf")
            : options.infFolder;
    std::vector<std::u16string> paths;
    // The order matters, as paths[0] and paths[1] become the library's first and second argument.
    // Both files are checked before the library is called, so a wrong folder changes nothing.
    for (const char* file : {"svpathd.inf", "svpathdm.inf"}) {
        const std::string path = folder + "/" + file;
        if (!std::filesystem::is_regular_file(path)) {
            throw CCliError("cannot find the installation file " + path +
                            " (give its folder with --inf)");
        }
        paths.push_back(Utf8ToUtf16(path));
    }
    const int result = SVPATHSetupInstall(paths[0].c_str(), paths[1].c_str());
    if (result != SVPATHSETUP_SUCCESS) {
        Fail("cannot install the capture filter", result);
    }
    std::vector<BINDING> bindings;
    QueryBindings(bindings);
    out += StatusText(true, bindings);
}

}  // namespace

int RunSetup(const CLI_OPTIONS& options, std::string& out) {
    switch (options.setupAction) {
        case ESetupAction::Status: {
            std::vector<BINDING> bindings;
            const bool installed = QueryBindings(bindings);
            if (!options.json) {
                out += StatusText(installed, bindings);
                return EXIT_OK;
            }
            CJson list = CJson::Array();
            for (const BINDING& binding : bindings) {
                // An adapter that is not found gets an empty CJson value as its link; the text
                // listing leaves the link out instead.
                const char* link = LinkText(binding.adapter);
                list.Push(CJson::Object()
                              .Set("adapter", binding.adapter)
                              .Set("bound", binding.enabled)
                              .Set("link", link != nullptr ? CJson(link) : CJson()));
            }
            out += CJson::Object()
                       .Set("installed", installed)
                       .Set("bindings", std::move(list))
                       .Write();
            return EXIT_OK;
        }
        case ESetupAction::Install:
            Install(options, out);
            return EXIT_OK;
        case ESetupAction::Uninstall: {
            std::vector<BINDING> bindings;
            // Asked before the removal, because afterwards the earlier state could no longer be
            // told. The uninstall call is made either way and the answer picks the message. A
            // query failure other than not installed throws here, before anything is removed.
            const bool installed = QueryBindings(bindings);
            const int result = SVPATHSetupUninstall();
            if (result != SVPATHSETUP_SUCCESS) {
                Fail("cannot remove the capture filter", result);
            }
            out += installed ? "capture filter removed\n" : "capture filter was not installed\n";
            return EXIT_OK;
        }
        case ESetupAction::Lanedrive:
            return RunLanedriveSetup(options, out);
        case ESetupAction::Bind:
        case ESetupAction::Unbind:
            SetBinding(options.interfaceName, options.setupAction == ESetupAction::Bind, out);
            return EXIT_OK;
    }
    // Reached only when setupAction holds a value outside the cases above.
    return EXIT_FAILED;
}

}  // namespace portixcli
