// Self-registration helpers for component libraries: a registration script is a list of
// keys and string values written under the classes root of the system hive, with
// "%NAME%" placeholders replaced at run time (MODULE, APPID, CLSID...). Removing a script
// deletes the keys it owns, deepest first, and leaves shared parents ("CLSID",
// "TypeLib") alone. Type libraries and registered classes have their own helpers that
// write the entries a host's lookup and a class browser expect.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "components/Component.h"

namespace components {

// One line of a script. An empty value name is the key's default value; a null value
// only creates the key. owned marks a key that unregistration removes with its subtree.
struct REG_SCRIPT_ENTRY {
    const char* key;
    const char* valueName;
    const char* value;
    bool owned;
};

using ScriptReplacements = std::map<std::string, std::string>;

// Replaces every "%NAME%" that the map knows; unknown placeholders stay as they are.
std::string ExpandScriptText(const std::string& text, const ScriptReplacements& replacements);

// S_OK, or REGDB_E_WRITEREGDB when a key or value cannot be written.
HRESULT RegisterScript(const std::vector<REG_SCRIPT_ENTRY>& script,
                       const ScriptReplacements& replacements);
// S_OK (also when the keys were already gone), or REGDB_E_WRITEREGDB.
HRESULT UnregisterScript(const std::vector<REG_SCRIPT_ENTRY>& script,
                         const ScriptReplacements& replacements);

// A type library and the interfaces it describes.
struct TYPELIB_INFO {
    GUID libid;
    const char* version;   // "1.0"
    const char* helpText;  // the library's help string
    struct INTERFACE_INFO {
        IID iid;
        const char* name;
        bool dispatchOnly;  // a pure dispatch interface, else dual
    };
    std::vector<INTERFACE_INFO> interfaces;
};

// "TypeLib\{libid}\version" with the help string, "0\linux64" = module, FLAGS, HELPDIR,
// and "Interface\{iid}" for each interface with its name, proxy and TypeLib keys.
HRESULT RegisterTypeLib(const TYPELIB_INFO& info, const std::string& modulePath);
HRESULT UnregisterTypeLib(const TYPELIB_INFO& info);

// A class served by a library's class factories.
struct CLASS_INFO {
    CLSID clsid;
    const char* typeName;  // default value of the class and ProgID keys
    const char* progId;    // may be null (property pages have none)
    const char* threadingModel;
    bool control;  // "Control", "Insertable", "ToolboxBitmap32", "MiscStatus"
    uint32_t miscStatus;
    const GUID* libid;  // may be null
    const char* libVersion;
};

HRESULT RegisterClass(const CLASS_INFO& info, const std::string& modulePath);
HRESULT UnregisterClass(const CLASS_INFO& info);

}  // namespace components
