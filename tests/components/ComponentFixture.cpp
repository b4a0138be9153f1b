#include "tests/components/ComponentFixture.h"

#include <string>

#include "components/ComponentRegistry.h"
#include "components/RegistryScript.h"

using namespace components;

namespace {

class CFixtureObject : public IDispatch {
public:
    HRESULT QueryInterface(const IID& iid, void** ppv) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetIDsOfNames(const std::string& name, DISPID& id) override {
        if (name == "text") {
            id = fixture::DISPID_TEXT;
            return S_OK;
        }
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, uint16_t flags, const std::vector<VARIANT>& args,
                   VARIANT* result) override {
        if (id == fixture::DISPID_TEXT && flags == DISPATCH_PROPERTYPUT && args.size() == 1) {
            const auto* text = std::get_if<std::string>(&args[0]);
            if (text == nullptr) {
                return DISP_E_TYPEMISMATCH;
            }
            m_text = *text;
            return S_OK;
        }
        if (id == fixture::DISPID_TEXT && flags == DISPATCH_PROPERTYGET && result != nullptr) {
            *result = m_text;
            return S_OK;
        }
        if (id == fixture::DISPID_BUMP && flags == DISPATCH_METHOD) {
            ++m_count;
            return S_OK;
        }
        if (id == fixture::DISPID_COUNT && flags == DISPATCH_PROPERTYGET && result != nullptr) {
            *result = m_count;
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    std::string m_text;
    int32_t m_count = 0;
};

class CFixtureFactory : public IClassFactory {
public:
    HRESULT QueryInterface(const IID& iid, void** ppv) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT CreateInstance(QWidget*, const IID& iid, void** ppv) override {
        auto* object = new CFixtureObject;
        const HRESULT hr = object->QueryInterface(iid, ppv);
        if (FAILED(hr)) {
            delete object;
        }
        return hr;
    }
    HRESULT LockServer(bool) override { return S_OK; }
};

CFixtureFactory g_factory;

const CLASS_INFO kClass = {fixture::CLSID_Fixture,
                           "Fixture Object",
                           fixture::kFixtureProgId,
                           "Apartment",
                           false,
                           0,
                           nullptr,
                           nullptr};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid,
                                                                 void** ppv) {
    if (clsid == nullptr || iid == nullptr || ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!(*clsid == fixture::CLSID_Fixture)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_factory.QueryInterface(*iid, ppv);
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return RegisterClass(
        kClass, ModulePathForRegistration(reinterpret_cast<const void*>(&DllRegisterServer)));
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return UnregisterClass(kClass);
}

}  // extern "C"
