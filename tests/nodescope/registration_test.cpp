// The library's self-registration in a temporary classes root, activation by class id and
// ProgID, and the result codes when the type library or the classes cannot be written.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "components/ComponentRegistry.h"
#include "platform/Registry.h"
#include "tests/nodescope/NodescopeFixture.h"
#include "tests/support/TestSupport.h"

using namespace components;
using namespace nodescopetest;

namespace {

struct ENTRIES {
    PFN_DLLREGISTERSERVER registerServer = nullptr;
    PFN_DLLUNREGISTERSERVER unregisterServer = nullptr;
    PFN_DLLCANUNLOADNOW canUnloadNow = nullptr;
};

ENTRIES LoadEntries() {
    ENTRIES entries;
    void* module = dlopen(NODESCOPE_MODULE, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << dlerror();
    if (module != nullptr) {
        entries.registerServer =
            reinterpret_cast<PFN_DLLREGISTERSERVER>(dlsym(module, "DllRegisterServer"));
        entries.unregisterServer =
            reinterpret_cast<PFN_DLLUNREGISTERSERVER>(dlsym(module, "DllUnregisterServer"));
        entries.canUnloadNow =
            reinterpret_cast<PFN_DLLCANUNLOADNOW>(dlsym(module, "DllCanUnloadNow"));
    }
    return entries;
}

std::optional<std::string> ClassesValue(const std::string& key, const std::string& name) {
    const auto opened = platform::CRegistryKey::Open(platform::Hive::LocalMachine,
                                                     std::string(kClassesKey) + "\\" + key, false);
    std::string value;
    if (!opened || !opened->QueryString(name, value)) {
        return std::nullopt;
    }
    return value;
}

bool ClassesKeyExists(const std::string& key) {
    return platform::CRegistryKey::Open(platform::Hive::LocalMachine,
                                        std::string(kClassesKey) + "\\" + key, false)
        .has_value();
}

// Puts a plain file where the key's folder would go, so that the key cannot be created.
void BlockKey(const testsupport::CTempRegistry& registry, const std::string& folderBelowClasses) {
    const std::string keys = registry.SystemRoot() + "/keys/software/keys/classes/keys";
    std::filesystem::create_directories(keys);
    std::ofstream(keys + "/" + folderBelowClasses) << "blocked";
    ASSERT_TRUE(std::filesystem::is_regular_file(keys + "/" + folderBelowClasses));
}

const std::string kControl = GuidToString(nodescope::CLSID_Nodescope);
const std::string kPort = GuidToString(nodescope::CLSID_port);
const std::string kLib = GuidToString(nodescope::LIBID_NodescopeLib);
const std::string kAppId = "{BA9A30C5-95B4-40D5-884B-30683D3C525B}";

TEST(Registration, RoundTripWritesAndRemovesEveryEntry) {
    testsupport::CTempRegistry registry;
    const ENTRIES entries = LoadEntries();
    ASSERT_NE(entries.registerServer, nullptr);
    ASSERT_EQ(entries.registerServer(), S_OK);

    struct EXPECTED {
        std::string key;
        std::string name;
        std::string value;
    };
    const EXPECTED expected[] = {
        {"AppID\\" + kAppId, "", "Nodescope"},
        {"AppID\\Nodescope.DLL", "AppID", kAppId},
        {"Nodescope.Port.1", "", "Port Class"},
        {"Nodescope.Port.1\\CLSID", "", kPort},
        {"Nodescope.Port\\CurVer", "", "Nodescope.Port.1"},
        {"CLSID\\" + kPort, "", "Port Class"},
        {"CLSID\\" + kPort, "AppID", kAppId},
        {"CLSID\\" + kPort + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {"CLSID\\" + kPort + "\\VersionIndependentProgID", "", "Nodescope.Port"},
        {"CLSID\\" + kPort + "\\TypeLib", "", kLib},
        {"TypeLib\\" + kLib + "\\1.0", "", "Nodescope ActiveX Control module"},
        {"Interface\\" + GuidToString(nodescope::IID__IPort), "", "_IPort"},
        {"Interface\\" + GuidToString(nodescope::IID__DNodescope), "", "_DNodescope"},
        {"NODESCOPE.NodescopeCtrl.1", "", "Nodescope Control"},
        {"NODESCOPE.NodescopeCtrl.1\\CLSID", "", kControl},
        {"CLSID\\" + kControl, "", "Nodescope Control"},
        {"CLSID\\" + kControl + "\\ProgID", "", "NODESCOPE.NodescopeCtrl.1"},
        {"CLSID\\" + kControl + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {"CLSID\\" + kControl + "\\MiscStatus\\1", "", "131473"},
        {"CLSID\\" + kControl + "\\TypeLib", "", kLib},
        {"CLSID\\" + kControl + "\\Version", "", "1.0"},
        {"CLSID\\" + GuidToString(nodescope::CLSID_NodescopePropPage), "",
         "Nodescope Property Page"},
    };
    for (const EXPECTED& e : expected) {
        EXPECT_EQ(ClassesValue(e.key, e.name).value_or("<missing>"), e.value) << e.key;
    }
    EXPECT_TRUE(ClassesKeyExists("CLSID\\" + kControl + "\\Insertable"));
    EXPECT_TRUE(ClassesKeyExists("CLSID\\" + kPort + "\\Programmable"));
    const auto module = ClassesValue("CLSID\\" + kControl + "\\InprocServer32", "");
    ASSERT_TRUE(module);
    EXPECT_EQ(ResolveModulePath(*module), NODESCOPE_MODULE);

    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID("NODESCOPE.NodescopeCtrl.1", clsid), S_OK);
    EXPECT_EQ(clsid, nodescope::CLSID_Nodescope);

    ASSERT_EQ(entries.unregisterServer(), S_OK);
    for (const EXPECTED& e : expected) {
        EXPECT_FALSE(ClassesValue(e.key, e.name)) << e.key;
    }
    EXPECT_FALSE(ClassesKeyExists("TypeLib\\" + kLib));
    EXPECT_TRUE(ClassesKeyExists("CLSID"));
    EXPECT_EQ(CLSIDFromProgID("NODESCOPE.NodescopeCtrl.1", clsid), REGDB_E_CLASSNOTREG);
}

TEST(Registration, UnwritableTypeLibraryAndClassesGiveTheirCodes) {
    const ENTRIES entries = LoadEntries();
    ASSERT_NE(entries.registerServer, nullptr);
    {
        testsupport::CTempRegistry registry;
        BlockKey(registry, "typelib");
        EXPECT_EQ(entries.registerServer(), SELFREG_E_TYPELIB);
        // The steps before it ran.
        EXPECT_TRUE(ClassesKeyExists("AppID\\" + kAppId));
        EXPECT_TRUE(ClassesKeyExists("CLSID\\" + kPort));
        EXPECT_FALSE(ClassesKeyExists("CLSID\\" + kControl));
    }
    {
        testsupport::CTempRegistry registry;
        BlockKey(registry, "nodescope.nodescopectrl.1");
        EXPECT_EQ(entries.registerServer(), SELFREG_E_CLASS);
        EXPECT_TRUE(ClassesKeyExists("TypeLib\\" + kLib));
    }
    {
        testsupport::CTempRegistry registry;
        BlockKey(registry, "appid");
        EXPECT_EQ(entries.registerServer(), REGDB_E_WRITEREGDB);
        EXPECT_FALSE(ClassesKeyExists("CLSID\\" + kPort));
    }
}

TEST(Activation, HostCreatesTheControlByClassIdAndDrivesIt) {
    testsupport::CTempRegistry registry;
    const ENTRIES entries = LoadEntries();
    ASSERT_EQ(entries.registerServer(), S_OK);
    EnsureApplication();
    CHostWindow host;
    CHostPort port;
    port.SetBE(kWidthReg, 640);

    HRESULT hr = E_FAIL;
    auto* control = CreateComponent<nodescope::_DNodescope>(nodescope::CLSID_Nodescope, &host,
                                                            nodescope::IID__DNodescope, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetWidget()->parentWidget(), &host);
    EXPECT_EQ(entries.canUnloadNow(), S_FALSE);
    EXPECT_EQ(PutProperty(*control, nodescope::DISPID_PORTNAME, std::string("Device")), S_OK);
    EXPECT_EQ(PutProperty(*control, nodescope::DISPID_PORT, static_cast<IUnknown*>(&port)), S_OK);
    EXPECT_EQ(PutProperty(*control, nodescope::DISPID_READONLY, false), S_OK);
    control->SetXml(FixtureDescription());
    auto* concrete = dynamic_cast<nodescope::CNodescopeCtrl*>(control);
    ASSERT_NE(concrete, nullptr);
    ASSERT_NE(concrete->FindItem("Width"), nullptr);
    EXPECT_EQ(concrete->FindItem("Width")->GetItemValue(), 640);
    control->Release();
    EXPECT_EQ(entries.canUnloadNow(), S_OK);

    auto* portObject = CreateComponent<nodescope::_IPort>(nodescope::CLSID_port, nullptr,
                                                          nodescope::IID__IPort, &hr);
    ASSERT_NE(portObject, nullptr);
    uint8_t byte = 0;
    EXPECT_EQ(portObject->Read(0, &byte, 1), S_OK);
    EXPECT_EQ(portObject->Write(0, &byte, 1), S_OK);
    portObject->Release();

    void* none = nullptr;
    EXPECT_EQ(CreateComponent(nodescope::CLSID_Nodescope, &host, nodescope::IID__IPort, &none),
              E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
