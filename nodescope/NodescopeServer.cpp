// The library's component entries: class factories for the control, its property page and
// the port class, and self-registration in a fixed order: the AppID script, the port class
// script, the type library, then the framework's classes (control and property page); the
// first step that fails ends the registration with its error.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <atomic>

#include "components/ComponentRegistry.h"
#include "components/RegistryScript.h"
#include "nodescope/NodescopeCtrl.h"
#include "nodescope/ServerState.h"

using namespace components;

namespace nodescope {
namespace {

// The port and the property page raise this count in their constructors and lower it in their
// destructors, while factory locks are counted apart in g_locks. Both counts must be back at zero
// before the library reports that it can be unloaded.
std::atomic<int> g_objects{0};
std::atomic<int> g_locks{0};

constexpr char kAppId[] = "{BA9A30C5-95B4-40D5-884B-30683D3C525B}";
constexpr uint32_t kControlMiscStatus = 0x20191;

// Registry script 103: the library's AppID.
const std::vector<REG_SCRIPT_ENTRY> kAppIdScript = {
    {"AppID", nullptr, nullptr, false},
    {"AppID\\%APPID%", "", "Nodescope", true},
    {"AppID\\Nodescope.DLL", "AppID", "%APPID%", true},
};

// Registry script 104: the port class and its ProgIDs.
const std::vector<REG_SCRIPT_ENTRY> kPortScript = {
    {"Nodescope.Port.1", "", "Port Class", true},
    {"Nodescope.Port.1\\CLSID", "", "%CLSID%", false},
    {"Nodescope.Port", "", "Port Class", true},
    {"Nodescope.Port\\CLSID", "", "%CLSID%", false},
    {"Nodescope.Port\\CurVer", "", "Nodescope.Port.1", false},
    {"CLSID", nullptr, nullptr, false},
    {"CLSID\\%CLSID%", "", "Port Class", true},
    {"CLSID\\%CLSID%\\ProgID", "", "Nodescope.Port.1", false},
    {"CLSID\\%CLSID%\\VersionIndependentProgID", "", "Nodescope.Port", false},
    {"CLSID\\%CLSID%\\Programmable", nullptr, nullptr, false},
    {"CLSID\\%CLSID%\\InprocServer32", "", "%MODULE%", false},
    {"CLSID\\%CLSID%\\InprocServer32", "ThreadingModel", "Apartment", false},
    {"CLSID\\%CLSID%", "AppID", "%APPID%", false},
    {"CLSID\\%CLSID%\\TypeLib", "", "%LIBID%", false},
};

// Registration and unregistration both read this one description, so the two stay in step when an
// interface is added here.
const TYPELIB_INFO kTypeLib = {
    LIBID_NodescopeLib,
    "1.0",
    "Nodescope ActiveX Control module",
    {
        {IID__DNodescope, "_DNodescope", true},
        {IID__DNodescopeEvents, "_DNodescopeEvents", true},
        {IID__IPort, "_IPort", false},
    },
};

const CLASS_INFO kControlClass = {CLSID_Nodescope,
                                  "Nodescope Control",
                                  kNodescopeProgId,
                                  "Apartment",
                                  true,
                                  kControlMiscStatus,
                                  &LIBID_NodescopeLib,
                                  "1.0"};
// The page has null where the control gives its ProgID, type library and version.
const CLASS_INFO kPropPageClass = {CLSID_NodescopePropPage,
                                   "Nodescope Property Page",
                                   nullptr,
                                   "Apartment",
                                   false,
                                   0,
                                   nullptr,
                                   nullptr};

// The port class: a placeholder port whose transfers do nothing.
struct ISupportErrorInfo : IUnknown {
    virtual HRESULT InterfaceSupportsErrorInfo(const IID& iid) = 0;
};

// Serves as _IPort and counts itself as a live object for as long as it exists. Transfers report
// success at once: Read leaves the caller's buffer as it was, and Write drops the data.
class CPort : public _IPort, public ISupportErrorInfo {
public:
    CPort() { ServerObjectCreated(); }
    ~CPort() override { ServerObjectDestroyed(); }
    // Hands out a pointer without counting a reference. All pointers obtained from one port
    // therefore share a single lifetime, which the first Release ends.
    HRESULT QueryInterface(const IID& iid, void** ppv) override {
        if (iid == IID_IUnknown || iid == IID__IPort) {
            *ppv = static_cast<_IPort*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // There is no reference count, so one call destroys the object. It must be called exactly
    // once, and no pointer to the object may be used afterwards.
    void Release() override { delete this; }
    HRESULT Read(uint64_t, uint8_t*, uint64_t) override { return S_OK; }
    HRESULT Write(uint64_t, const uint8_t*, uint64_t) override { return S_OK; }
    HRESULT InterfaceSupportsErrorInfo(const IID& iid) override {
        // S_FALSE is a success code too, so callers have to compare with S_OK instead of testing
        // for failure.
        return iid == IID__IPort ? S_OK : S_FALSE;
    }
};

// The property page: "General", without settings.
class CNodescopePropPage : public QWidget, public IControlWidget {
public:
    explicit CNodescopePropPage(QWidget* parent) : QWidget(parent) {
        ServerObjectCreated();
        setWindowTitle(QStringLiteral("General"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("Nodescope Property Page"), this));
        layout->addStretch();
    }
    ~CNodescopePropPage() override { ServerObjectDestroyed(); }
    HRESULT QueryInterface(const IID& iid, void** ppv) override {
        // The cast matters because QWidget is the first base: storing plain this in a void pointer
        // would give the address of the QWidget part, not of the interface.
        if (iid == IID_IUnknown || iid == IID_IControlWidget) {
            *ppv = static_cast<IControlWidget*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Deleting the page also deletes its layout and label, and Qt takes it out of its parent
    // widget. If the parent is destroyed first, it deletes the page itself and Release must not
    // follow.
    void Release() override { delete this; }
    QWidget* GetWidget() override { return this; }
};

// One factory template for the classes of this library, differing only in the function that makes
// the object. That function returns a new object as IUnknown, or null when it cannot make one.
template <typename TCreate>
class CFactory : public IClassFactory {
public:
    explicit CFactory(TCreate create) : m_create(create) {}
    HRESULT QueryInterface(const IID& iid, void** ppv) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Creates the object, then asks it for the interface wanted. On success the caller owns the
    // object and ends it with Release; on any failure *ppv does not refer to a live object. A null
    // from the create function becomes E_UNEXPECTED.
    HRESULT CreateInstance(QWidget* parent, const IID& iid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        IUnknown* object = m_create(parent);
        if (object == nullptr) {
            return E_UNEXPECTED;
        }
        const HRESULT hr = object->QueryInterface(iid, ppv);
        // Nobody else holds the new object yet, so it has to be released here when it lacks the
        // interface, or it would leak and keep the object count above zero.
        if (FAILED(hr)) {
            object->Release();
        }
        return hr;
    }
    // Every call with true needs a later one with false, since the count is shared by the three
    // factories.
    HRESULT LockServer(bool lock) override {
        ServerLock(lock);
        return S_OK;
    }

private:
    TCreate m_create;
};

// Widgets need the application object of the host.
IUnknown* CreateControl(QWidget* parent) {
    // Constructing a QWidget without a QApplication aborts the process. The cast gives null both
    // when there is no application object and when it is only a QCoreApplication, so a host
    // without widgets gets an error from CreateInstance instead.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return nullptr;
    }
    return static_cast<_DNodescope*>(new CNodescopeCtrl(parent));
}

IUnknown* CreatePropPage(QWidget* parent) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return nullptr;
    }
    return static_cast<IControlWidget*>(new CNodescopePropPage(parent));
}

IUnknown* CreatePort(QWidget*) {
    // CPort reaches IUnknown through both of its interfaces, so a direct conversion would be
    // ambiguous; the cast picks the _IPort side, the same one QueryInterface hands out.
    return static_cast<_IPort*>(new CPort);
}

using CreateFunction = IUnknown* (*)(QWidget*);
// The factories are static objects that live as long as the library is loaded; callers borrow
// them.
CFactory<CreateFunction> g_portFactory(&CreatePort);
CFactory<CreateFunction> g_controlFactory(&CreateControl);
CFactory<CreateFunction> g_propPageFactory(&CreatePropPage);

// Supplies the values for the names between percent signs in both scripts. CLSID is the port's,
// since the control and its page are registered through RegisterClass and not by script.
ScriptReplacements Replacements(const std::string& module) {
    return {{"MODULE", module},
            {"APPID", kAppId},
            {"CLSID", GuidToString(CLSID_port)},
            {"LIBID", GuidToString(LIBID_NodescopeLib)}};
}

}  // namespace

void ServerObjectCreated() {
    ++g_objects;
}

void ServerObjectDestroyed() {
    --g_objects;
}

void ServerLock(bool lock) {
    lock ? ++g_locks : --g_locks;
}

bool ServerInUse() {
    return g_objects.load() > 0 || g_locks.load() > 0;
}

}  // namespace nodescope

using namespace nodescope;

extern "C" {

// Looks up the factory for clsid and returns the interface iid of it. *ppv is cleared before the
// lookup, so an unknown class leaves it null.
__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid,
                                                                 void** ppv) {
    if (clsid == nullptr || iid == nullptr || ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // The object map first (the port class), then the control and its property page.
    if (*clsid == CLSID_port) {
        return g_portFactory.QueryInterface(*iid, ppv);
    }
    if (*clsid == CLSID_Nodescope) {
        return g_controlFactory.QueryInterface(*iid, ppv);
    }
    if (*clsid == CLSID_NodescopePropPage) {
        return g_propPageFactory.QueryInterface(*iid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return ServerInUse() ? S_FALSE : S_OK;
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    // The address of a function inside this library identifies the module whose path gets
    // registered.
    const std::string module =
        ModulePathForRegistration(reinterpret_cast<const void*>(&DllRegisterServer));
    const ScriptReplacements replacements = Replacements(module);
    // Script errors are passed on as they are, while type library and class errors below are
    // replaced by the general self-registration codes. Steps already done are not undone when a
    // later one fails.
    HRESULT hr = RegisterScript(kAppIdScript, replacements);
    if (FAILED(hr)) {
        return hr;
    }
    hr = RegisterScript(kPortScript, replacements);
    if (FAILED(hr)) {
        return hr;
    }
    if (FAILED(RegisterTypeLib(kTypeLib, module))) {
        return SELFREG_E_TYPELIB;
    }
    if (FAILED(RegisterClass(kControlClass, module)) ||
        FAILED(RegisterClass(kPropPageClass, module))) {
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

// Goes through the same steps in the same order as registration and also stops at the first
// failure, leaving the later entries registered.
__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    const ScriptReplacements replacements = Replacements(std::string());
    HRESULT hr = UnregisterScript(kAppIdScript, replacements);
    if (FAILED(hr)) {
        return hr;
    }
    hr = UnregisterScript(kPortScript, replacements);
    if (FAILED(hr)) {
        return hr;
    }
    if (FAILED(UnregisterTypeLib(kTypeLib))) {
        return SELFREG_E_TYPELIB;
    }
    if (FAILED(UnregisterClass(kControlClass)) || FAILED(UnregisterClass(kPropPageClass))) {
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

}  // extern "C"
