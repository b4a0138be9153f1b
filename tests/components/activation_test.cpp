// Class-id activation: lookup in both hives, library loading relative to the installed
// library folder, the failure codes, ProgIDs, and a library's own registration.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <string>

#include "components/ComponentRegistry.h"
#include "components/RegistryScript.h"
#include "platform/Registry.h"
#include "tests/components/ComponentFixture.h"
#include "tests/support/TestSupport.h"

using namespace components;

namespace {

const std::string kClassKey =
    std::string(kClassesKey) + "\\CLSID\\" + GuidToString(fixture::CLSID_Fixture);

void RegisterLibrary(platform::Hive hive, const std::string& path) {
    auto key = platform::CRegistryKey::Open(hive, kClassKey + "\\InprocServer32", true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetString("", path));
}

template <typename TFunction>
TFunction FixtureEntry(const char* name) {
    void* module = dlopen(FIXTURE_MODULE, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << dlerror();
    return module != nullptr ? reinterpret_cast<TFunction>(dlsym(module, name)) : nullptr;
}

TEST(Guid, ParsesAndFormatsTheBracedForm) {
    struct CASE {
        const char* text;
        bool valid;
    };
    const CASE cases[] = {
        {"{15F19584-D0E2-4151-83D0-DEFC88F3ADC2}", true},
        {"{15f19584-d0e2-4151-83d0-defc88f3adc2}", true},
        {"15F19584-D0E2-4151-83D0-DEFC88F3ADC2", false},
        {"{15F19584-D0E2-4151-83D0-DEFC88F3ADC}", false},
        {"{15F19584-D0E2-4151-83D0_DEFC88F3ADC2}", false},
        {"{15F19584-D0E2-4151-83D0-DEFC88F3ADCG}", false},
        {"", false},
    };
    for (const CASE& c : cases) {
        GUID guid{};
        EXPECT_EQ(GuidFromString(c.text, guid), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(GuidToString(guid), "{15F19584-D0E2-4151-83D0-DEFC88F3ADC2}");
            EXPECT_EQ(guid.Data1, 0x15F19584u);
            EXPECT_EQ(guid.Data4[7], 0xC2);
        }
    }
}

TEST(ModulePaths, RelativeNamesResolveInTheLibraryFolderAndDotDotIsRefused) {
    const std::string folder = LibraryFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(ResolveModulePath("libx.so"), folder + "/libx.so");
    EXPECT_EQ(ResolveModulePath("sub/libx.so"), folder + "/sub/libx.so");
    EXPECT_EQ(ResolveModulePath("/opt/lib/libx.so"), "/opt/lib/libx.so");
    EXPECT_EQ(ResolveModulePath("../libx.so"), "");
    EXPECT_EQ(ResolveModulePath("/opt/../etc/libx.so"), "");
    EXPECT_EQ(ResolveModulePath("a/.."), "");
    EXPECT_EQ(ResolveModulePath(""), "");
    EXPECT_EQ(ResolveModulePath("..x/lib.so"), folder + "/..x/lib.so");
    // This library lies in the folder, so it registers by the bare name of its file (the
    // versioned one that the SONAME link points to).
    EXPECT_EQ(ModulePathForRegistration(reinterpret_cast<const void*>(&LibraryFolder)),
              std::filesystem::canonical(folder + "/liblumenar_components.so").filename().string());
}

TEST(CreateComponent, FailureCodes) {
    testsupport::CTempRegistry registry;
    testsupport::CTraceCapture trace;
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateComponent(fixture::CLSID_Fixture, nullptr, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_TRUE(trace.Contains("is not registered"));

    RegisterLibrary(platform::Hive::LocalMachine, "/nonexistent/libnothing.so");
    EXPECT_EQ(CreateComponent(fixture::CLSID_Fixture, nullptr, IID_IUnknown, &object),
              CO_E_DLLNOTFOUND);
    RegisterLibrary(platform::Hive::LocalMachine, "../" FIXTURE_MODULE);
    EXPECT_EQ(CreateComponent(fixture::CLSID_Fixture, nullptr, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    RegisterLibrary(platform::Hive::LocalMachine, PLATFORM_MODULE);
    EXPECT_EQ(CreateComponent(fixture::CLSID_Fixture, nullptr, IID_IUnknown, &object),
              CO_E_ERRORINDLL);
    RegisterLibrary(platform::Hive::LocalMachine, FIXTURE_MODULE);
    EXPECT_EQ(CreateComponent(fixture::CLSID_Fixture, nullptr, IID_IClassFactory, &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CreateComponent(fixture::CLSID_Fixture, nullptr, IID_IUnknown, nullptr), E_POINTER);
}

TEST(CreateComponent, PerUserEntryComesFirst) {
    testsupport::CTempRegistry registry;
    RegisterLibrary(platform::Hive::LocalMachine, "/nonexistent/libnothing.so");
    RegisterLibrary(platform::Hive::CurrentUser, FIXTURE_MODULE);
    HRESULT hr = E_FAIL;
    IUnknown* object = CreateComponent(fixture::CLSID_Fixture, nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(object, nullptr);
    object->Release();
}

TEST(CreateComponent, ObjectAnswersItsDispatchEntry) {
    testsupport::CTempRegistry registry;
    RegisterLibrary(platform::Hive::LocalMachine, FIXTURE_MODULE);
    HRESULT hr = E_FAIL;
    auto* object = CreateComponent<IDispatch>(fixture::CLSID_Fixture, nullptr, IID_IDispatch, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(PutProperty(*object, fixture::DISPID_TEXT, std::string("hello")), S_OK);
    EXPECT_EQ(PutProperty(*object, fixture::DISPID_TEXT, true), DISP_E_TYPEMISMATCH);
    VARIANT value;
    EXPECT_EQ(GetProperty(*object, fixture::DISPID_TEXT, value), S_OK);
    EXPECT_EQ(std::get<std::string>(value), "hello");
    EXPECT_EQ(InvokeMethod(*object, fixture::DISPID_BUMP), S_OK);
    EXPECT_EQ(InvokeMethod(*object, fixture::DISPID_BUMP), S_OK);
    EXPECT_EQ(GetProperty(*object, fixture::DISPID_COUNT, value), S_OK);
    EXPECT_EQ(std::get<int32_t>(value), 2);
    EXPECT_EQ(InvokeMethod(*object, 99), DISP_E_MEMBERNOTFOUND);
    object->Release();
}

TEST(Registration, LibraryRegistersAndUnregistersItsClassAndProgId) {
    testsupport::CTempRegistry registry;
    const auto registerServer = FixtureEntry<PFN_DLLREGISTERSERVER>("DllRegisterServer");
    const auto unregisterServer = FixtureEntry<PFN_DLLUNREGISTERSERVER>("DllUnregisterServer");
    ASSERT_NE(registerServer, nullptr);
    ASSERT_NE(unregisterServer, nullptr);

    ASSERT_EQ(registerServer(), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(fixture::kFixtureProgId, clsid), S_OK);
    EXPECT_EQ(clsid, fixture::CLSID_Fixture);
    auto server = platform::CRegistryKey::Open(platform::Hive::LocalMachine,
                                               kClassKey + "\\InprocServer32", false);
    ASSERT_TRUE(server);
    std::string model;
    EXPECT_TRUE(server->QueryString("ThreadingModel", model));
    EXPECT_EQ(model, "Apartment");
    HRESULT hr = E_FAIL;
    IUnknown* object = CreateComponent(clsid, nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    if (object != nullptr) {
        object->Release();
    }

    ASSERT_EQ(unregisterServer(), S_OK);
    EXPECT_EQ(CLSIDFromProgID(fixture::kFixtureProgId, clsid), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(platform::CRegistryKey::Open(platform::Hive::LocalMachine, kClassKey, false));
    // The shared parent stays.
    EXPECT_TRUE(platform::CRegistryKey::Open(platform::Hive::LocalMachine,
                                             std::string(kClassesKey) + "\\CLSID", false));
    EXPECT_EQ(unregisterServer(), S_OK);
}

TEST(Registration, RegcomponentRunsTheLibrarysEntries) {
    testsupport::CTempRegistry registry;
    testsupport::CTempDir scratch;
    CLSID clsid{};
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), REGCOMPONENT_PROGRAM);
        return testsupport::RunProgram(args, scratch.Path());
    };
    EXPECT_EQ(run({FIXTURE_MODULE}).status, 0);
    EXPECT_EQ(CLSIDFromProgID(fixture::kFixtureProgId, clsid), S_OK);
    EXPECT_EQ(run({"-u", FIXTURE_MODULE}).status, 0);
    EXPECT_EQ(CLSIDFromProgID(fixture::kFixtureProgId, clsid), REGDB_E_CLASSNOTREG);

    const testsupport::RUN_RESULT noEntry = run({PLATFORM_MODULE});
    EXPECT_EQ(noEntry.status, 1);
    EXPECT_NE(noEntry.err.find("has no DllRegisterServer"), std::string::npos) << noEntry.err;
    EXPECT_EQ(run({"/nonexistent/lib.so"}).status, 1);
    EXPECT_EQ(run({}).status, 2);
}

TEST(RegistryScript, ExpandsPlaceholdersAndRemovesOnlyOwnedKeys) {
    const ScriptReplacements replacements = {{"MODULE", "/lib/x.so"}, {"APPID", "{A}"}};
    EXPECT_EQ(ExpandScriptText("%MODULE%", replacements), "/lib/x.so");
    EXPECT_EQ(ExpandScriptText("AppID\\%APPID%\\%MODULE%", replacements), "AppID\\{A}\\/lib/x.so");
    EXPECT_EQ(ExpandScriptText("100% of %UNKNOWN% %", replacements), "100% of %UNKNOWN% %");
    EXPECT_EQ(ExpandScriptText("%%MODULE%", replacements), "%/lib/x.so");

    testsupport::CTempRegistry registry;
    const std::vector<REG_SCRIPT_ENTRY> script = {
        {"AppID", nullptr, nullptr, false},
        {"AppID\\%APPID%", "", "Name", true},
        {"AppID\\x.so", "AppID", "%APPID%", true},
    };
    ASSERT_EQ(RegisterScript(script, replacements), S_OK);
    auto key = platform::CRegistryKey::Open(platform::Hive::LocalMachine,
                                            std::string(kClassesKey) + "\\AppID\\x.so", false);
    ASSERT_TRUE(key);
    std::string value;
    EXPECT_TRUE(key->QueryString("AppID", value));
    EXPECT_EQ(value, "{A}");
    ASSERT_EQ(UnregisterScript(script, replacements), S_OK);
    const auto appIds = platform::CRegistryKey::Open(platform::Hive::LocalMachine,
                                                     std::string(kClassesKey) + "\\AppID", false);
    ASSERT_TRUE(appIds);
    EXPECT_TRUE(appIds->SubkeyNames().empty());
}

}  // namespace
