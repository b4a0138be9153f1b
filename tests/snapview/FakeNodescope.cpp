// A stand-in for the Nodescope control, served under its class id from a component library
// of its own: it keeps the properties a host sets, logs their order (readable as the text
// property 100), and when the description arrives reads the 4 bytes at 0x0A00 through the
// host's port (readable as the integer property 101; -1 when the read failed).
#include <QLabel>
#include <string>

#include "nodescope/Nodescope.h"

using namespace components;

namespace {

constexpr DISPID kDispLog = 100;
constexpr DISPID kDispPortRead = 101;

class CFakeNodescope final : public nodescope::_DNodescope {
public:
    explicit CFakeNodescope(QWidget* parent) : m_widget(new QLabel("fake Nodescope", parent)) {}

    HRESULT QueryInterface(const IID& iid, void** ppv) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == nodescope::IID__DNodescope) {
            *ppv = static_cast<nodescope::_DNodescope*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetIDsOfNames(const std::string&, DISPID&) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, uint16_t flags, const std::vector<VARIANT>& args,
                   VARIANT* result) override {
        if (flags == DISPATCH_PROPERTYGET && result != nullptr) {
            switch (id) {
                case kDispLog:
                    *result = m_log;
                    return S_OK;
                case kDispPortRead:
                    *result = m_portRead;
                    return S_OK;
                case nodescope::DISPID_XML:
                    *result = m_xml;
                    return S_OK;
                case nodescope::DISPID_PORTNAME:
                    *result = m_portName;
                    return S_OK;
                case nodescope::DISPID_READONLY:
                    *result = m_readOnly;
                    return S_OK;
                case nodescope::DISPID_LOCKED:
                    *result = m_locked;
                    return S_OK;
                default:
                    return DISP_E_MEMBERNOTFOUND;
            }
        }
        if (flags != DISPATCH_PROPERTYPUT || args.size() != 1) {
            return DISP_E_MEMBERNOTFOUND;
        }
        const VARIANT& value = args[0];
        switch (id) {
            case nodescope::DISPID_XML:
                if (!std::holds_alternative<std::string>(value)) {
                    return DISP_E_TYPEMISMATCH;
                }
                SetXml(std::get<std::string>(value));
                return S_OK;
            case nodescope::DISPID_PORTNAME:
                if (!std::holds_alternative<std::string>(value)) {
                    return DISP_E_TYPEMISMATCH;
                }
                SetPortName(std::get<std::string>(value));
                return S_OK;
            case nodescope::DISPID_PORT:
                if (!std::holds_alternative<IUnknown*>(value)) {
                    return DISP_E_TYPEMISMATCH;
                }
                SetPort(std::get<IUnknown*>(value));
                return S_OK;
            case nodescope::DISPID_READONLY:
            case nodescope::DISPID_LOCKED:
                if (!std::holds_alternative<bool>(value)) {
                    return DISP_E_TYPEMISMATCH;
                }
                id == nodescope::DISPID_LOCKED ? SetLocked(std::get<bool>(value))
                                               : SetReadOnly(std::get<bool>(value));
                return S_OK;
            default:
                return DISP_E_MEMBERNOTFOUND;
        }
    }

    void SetXml(const std::string& xml) override {
        Log(nodescope::DISPID_XML);
        m_xml = xml;
        void* port = nullptr;
        uint8_t bytes[4] = {};
        m_portRead = -1;
        if (m_port != nullptr && SUCCEEDED(m_port->QueryInterface(nodescope::IID__IPort, &port)) &&
            SUCCEEDED(static_cast<nodescope::_IPort*>(port)->Read(0x0A00, bytes, 4))) {
            m_portRead = bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
        }
    }
    std::string GetXml() const override { return m_xml; }
    void SetPortName(const std::string& portName) override {
        Log(nodescope::DISPID_PORTNAME);
        m_portName = portName;
    }
    std::string GetPortName() const override { return m_portName; }
    void SetPort(IUnknown* port) override {
        Log(nodescope::DISPID_PORT);
        m_port = port;
    }
    IUnknown* GetPort() const override { return m_port; }
    void SetReadOnly(bool readOnly) override {
        Log(nodescope::DISPID_READONLY);
        m_readOnly = readOnly;
    }
    bool GetReadOnly() const override { return m_readOnly; }
    void SetLocked(bool locked) override {
        Log(nodescope::DISPID_LOCKED);
        m_locked = locked;
    }
    bool GetLocked() const override { return m_locked; }
    void AboutBox() override {}
    QWidget* GetWidget() override { return m_widget; }

private:
    void Log(DISPID id) { m_log += (m_log.empty() ? "" : ",") + std::to_string(id); }

    QWidget* m_widget;
    std::string m_log;
    std::string m_xml;
    std::string m_portName;
    IUnknown* m_port = nullptr;
    bool m_readOnly = false;
    bool m_locked = false;
    int32_t m_portRead = -1;
};

class CFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(const IID& iid, void** ppv) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT CreateInstance(QWidget* parent, const IID& iid, void** ppv) override {
        auto* object = new CFakeNodescope(parent);
        const HRESULT hr = object->QueryInterface(iid, ppv);
        if (FAILED(hr)) {
            delete object;
        }
        return hr;
    }
    HRESULT LockServer(bool) override { return S_OK; }
};

CFactory g_factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid,
                                                                            const IID* iid,
                                                                            void** ppv) {
    if (clsid == nullptr || iid == nullptr || ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!(*clsid == nodescope::CLSID_Nodescope)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_factory.QueryInterface(*iid, ppv);
}
