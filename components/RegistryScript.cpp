/*
 * Writes and deletes the registry entries of component libraries in the system hive. Scripts, type
 * libraries and classes are first turned into one flat list of ENTRY records, which WriteEntries
 * stores in order and RemoveEntries takes back through the owned keys. Registering and
 * unregistering build the list with the same function, so a key added there is covered by both,
 * provided it is owned or lies below an owned key. Neither direction rolls back: a failure leaves
 * the steps before it done.
 */
#include "components/RegistryScript.h"

#include <algorithm>
#include <optional>

#include "components/ComponentRegistry.h"
#include "platform/Registry.h"

namespace components {
namespace {

constexpr platform::Hive kRegistrationHive = platform::Hive::LocalMachine;
// Proxies of dispatch-only and of dual interfaces.
constexpr char kDispatchProxy[] = "{00020420-0000-0000-C000-000000000046}";
constexpr char kDualProxy[] = "{00020424-0000-0000-C000-000000000046}";

// One registry value to write, with its key relative to the classes root. An absent value means
// that only the key is wanted, unlike an empty string, which is stored. owned matters to removal
// alone.
struct ENTRY {
    std::string key;
    std::string valueName;
    std::optional<std::string> value;
    bool owned;
};

std::string ClassesPath(const std::string& key) {
    return std::string(kClassesKey) + "\\" + key;
}

HRESULT WriteEntries(const std::vector<ENTRY>& entries) {
    for (const ENTRY& entry : entries) {
        auto key = platform::CRegistryKey::Open(kRegistrationHive, ClassesPath(entry.key), true);
        if (!key) {
            return REGDB_E_WRITEREGDB;
        }
        // Entries without a value are finished once the key is open.
        if (entry.value && !key->SetString(entry.valueName, *entry.value)) {
            return REGDB_E_WRITEREGDB;
        }
    }
    return S_OK;
}

// Deepest keys first, so a parent owned by the same script goes after its children.
HRESULT RemoveEntries(const std::vector<ENTRY>& entries) {
    std::vector<std::string> owned;
    for (const ENTRY& entry : entries) {
        // A script may name an owned key on several lines, one for each value, but it should be
        // deleted once.
        if (entry.owned && std::find(owned.begin(), owned.end(), entry.key) == owned.end()) {
            owned.push_back(entry.key);
        }
    }
    // The number of backslashes is the depth: "CLSID\{id}\ProgID" has two and goes before
    // "CLSID\{id}" with one. Keys of equal depth keep their script order.
    std::stable_sort(owned.begin(), owned.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '\\') > std::count(b.begin(), b.end(), '\\');
    });
    for (const std::string& key : owned) {
        platform::CRegistryKey::DeleteKey(kRegistrationHive, ClassesPath(key));
        // Success is judged by whether the key can still be opened, not by what DeleteKey answers,
        // so a key that was already gone counts as removed.
        if (platform::CRegistryKey::Open(kRegistrationHive, ClassesPath(key), false)) {
            return REGDB_E_WRITEREGDB;
        }
    }
    return S_OK;
}

std::vector<ENTRY> ExpandScript(const std::vector<REG_SCRIPT_ENTRY>& script,
                                const ScriptReplacements& replacements) {
    std::vector<ENTRY> entries;
    for (const REG_SCRIPT_ENTRY& line : script) {
        ENTRY entry{ExpandScriptText(line.key, replacements),
                    line.valueName != nullptr ? ExpandScriptText(line.valueName, replacements)
                                              : std::string(),
                    std::nullopt, line.owned};
        // A null value must stay absent here; turning it into an empty string would make
        // WriteEntries set a value where only the key is asked for.
        if (line.value != nullptr) {
            entry.value = ExpandScriptText(line.value, replacements);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Owns the version key and each interface key, whose subkeys go with them. The "TypeLib\{libid}"
// key above is left unowned because other versions may share it; UnregisterTypeLib deals with it
// separately.
std::vector<ENTRY> TypeLibEntries(const TYPELIB_INFO& info, const std::string& modulePath) {
    const std::string libid = GuidToString(info.libid);
    const std::string lib = "TypeLib\\" + libid;
    const std::string version = lib + "\\" + info.version;
    std::string folder = modulePath;
    const size_t slash = folder.rfind('/');
    // "ctl/a.so" gives the help folder "ctl"; a bare "a.so" gives an empty string.
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    std::vector<ENTRY> entries = {
        {version, "", std::string(info.helpText), true},
        {version + "\\0\\linux64", "", modulePath, false},
        {version + "\\FLAGS", "", std::string("0"), false},
        {version + "\\HELPDIR", "", folder, false},
    };
    for (const auto& intf : info.interfaces) {
        const std::string key = "Interface\\" + GuidToString(intf.iid);
        const std::string proxy = intf.dispatchOnly ? kDispatchProxy : kDualProxy;
        entries.push_back({key, "", std::string(intf.name), true});
        entries.push_back({key + "\\ProxyStubClsid", "", proxy, false});
        entries.push_back({key + "\\ProxyStubClsid32", "", proxy, false});
        entries.push_back({key + "\\TypeLib", "", libid, false});
        entries.push_back({key + "\\TypeLib", "Version", std::string(info.version), false});
    }
    return entries;
}

// Owns two trees, the class key and, when there is a ProgID, the ProgID key; the other entries lie
// below one of them. The two refer to each other, and CLSIDFromProgID reads the ProgID's "CLSID"
// subkey.
std::vector<ENTRY> ClassEntries(const CLASS_INFO& info, const std::string& modulePath) {
    const std::string clsid = GuidToString(info.clsid);
    const std::string key = "CLSID\\" + clsid;
    std::vector<ENTRY> entries = {
        {key, "", std::string(info.typeName), true},
        {key + "\\InprocServer32", "", modulePath, false},
        {key + "\\InprocServer32", "ThreadingModel", std::string(info.threadingModel), false},
    };
    if (info.progId != nullptr) {
        entries.push_back({key + "\\ProgID", "", std::string(info.progId), false});
        entries.push_back({info.progId, "", std::string(info.typeName), true});
        entries.push_back({std::string(info.progId) + "\\CLSID", "", clsid, false});
    }
    if (info.control) {
        entries.push_back({key + "\\Control", "", std::nullopt, false});
        entries.push_back({key + "\\Insertable", "", std::nullopt, false});
        // The module path is followed by a comma and an index, so "ctl/a.so" is stored as
        // "ctl/a.so, 1".
        entries.push_back({key + "\\ToolboxBitmap32", "", modulePath + ", 1", false});
        entries.push_back({key + "\\MiscStatus", "", std::string("0"), false});
        entries.push_back({key + "\\MiscStatus\\1", "", std::to_string(info.miscStatus), false});
        if (info.progId != nullptr) {
            entries.push_back({std::string(info.progId) + "\\Insertable", "", std::nullopt, false});
        }
    }
    if (info.libid != nullptr) {
        entries.push_back({key + "\\TypeLib", "", GuidToString(*info.libid), false});
        entries.push_back({key + "\\Version", "", std::string(info.libVersion), false});
    }
    return entries;
}

}  // namespace

std::string ExpandScriptText(const std::string& text, const ScriptReplacements& replacements) {
    std::string result;
    size_t position = 0;
    while (position < text.size()) {
        const size_t open = text.find('%', position);
        // When there is no opening percent sign, npos is passed on as it is, because open + 1
        // would wrap to 0 and search from the start. A percent sign without a partner ends the
        // expansion, and the rest is copied unchanged.
        const size_t close = open == std::string::npos ? open : text.find('%', open + 1);
        if (close == std::string::npos) {
            result.append(text, position, std::string::npos);
            break;
        }
        result.append(text, position, open - position);
        const auto found = replacements.find(text.substr(open + 1, close - open - 1));
        if (found != replacements.end()) {
            // The inserted text is not scanned again, so a percent sign inside a replacement, such
            // as a module path, stays literal.
            result += found->second;
            position = close + 1;
        } else {
            // Only the opening sign is consumed, so the closing one can still open a placeholder.
            // With APPID known as X, "50%%APPID%" first meets an empty name, keeps one "%", then
            // finds "%APPID%" and yields "50%X".
            result += '%';
            position = open + 1;
        }
    }
    return result;
}

HRESULT RegisterScript(const std::vector<REG_SCRIPT_ENTRY>& script,
                       const ScriptReplacements& replacements) {
    return WriteEntries(ExpandScript(script, replacements));
}

// Placeholders in key names are expanded here too, so the replacements must give the same keys as
// at registration.
HRESULT UnregisterScript(const std::vector<REG_SCRIPT_ENTRY>& script,
                         const ScriptReplacements& replacements) {
    return RemoveEntries(ExpandScript(script, replacements));
}

HRESULT RegisterTypeLib(const TYPELIB_INFO& info, const std::string& modulePath) {
    return WriteEntries(TypeLibEntries(info, modulePath));
}

HRESULT UnregisterTypeLib(const TYPELIB_INFO& info) {
    // Removal reads only the keys and their owned flags, and no key contains the module path, so
    // an empty path is enough.
    const HRESULT hr = RemoveEntries(TypeLibEntries(info, std::string()));
    if (FAILED(hr)) {
        return hr;
    }
    // The library's key goes with its last version.
    const std::string lib = ClassesPath("TypeLib\\" + GuidToString(info.libid));
    const auto key = platform::CRegistryKey::Open(kRegistrationHive, lib, false);
    // A remaining subkey can be another registered version, so the key is deleted only when it
    // holds neither subkeys nor values. The outcome of this last deletion does not change the
    // result.
    if (key && key->SubkeyNames().empty() && key->ValueNames().empty()) {
        platform::CRegistryKey::DeleteKey(kRegistrationHive, lib);
    }
    return S_OK;
}

HRESULT RegisterClass(const CLASS_INFO& info, const std::string& modulePath) {
    return WriteEntries(ClassEntries(info, modulePath));
}

// The class id and ProgID must be those used at registration, since the keys to delete are derived
// from them.
HRESULT UnregisterClass(const CLASS_INFO& info) {
    return RemoveEntries(ClassEntries(info, std::string()));
}

}  // namespace components
