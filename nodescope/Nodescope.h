// What a host needs to embed the Nodescope feature explorer control: its class, interface
// and library ids, the dispatch ids of its properties, the port interface through which
// the control reaches the camera, the control's C++ interface, and the node-changed
// message with which the host decides on every edit.
//
// Host contract: create the control by class id (components::CreateComponent with
// CLSID_Nodescope and IID__DNodescope, the host's window as parent), set portName, port
// and readOnly, then xml (the tree is built at that moment), and set locked whenever
// acquisition starts or stops. Before every write the control sends the parent window the
// node-changed message; a nonzero result refuses the write. Everything runs on the host's
// user-interface thread. The control does not take ownership of the port.
#pragma once

#include <cstdint>
#include <string>

#include "components/Component.h"
#include "components/Message.h"

namespace nodescope {

using components::GUID;
using components::HRESULT;

inline constexpr GUID LIBID_NodescopeLib =
    components::MakeGuid("{28885264-2EBC-4075-876B-03CFEFFA4A27}");
inline constexpr GUID CLSID_Nodescope =
    components::MakeGuid("{15F19584-D0E2-4151-83D0-DEFC88F3ADC2}");
inline constexpr GUID CLSID_port = components::MakeGuid("{BC4A7310-5685-4506-B388-F87C9D2C1ED1}");
inline constexpr GUID CLSID_NodescopePropPage =
    components::MakeGuid("{1454C112-DF29-4CFE-AA39-FF03B13A5569}");
inline constexpr GUID IID__DNodescope =
    components::MakeGuid("{CAEB74C9-9CC3-4F7E-A333-25FD3557047C}");
inline constexpr GUID IID__DNodescopeEvents =
    components::MakeGuid("{958806F8-5809-461C-AA90-71DDCFC98303}");
inline constexpr GUID IID__IPort = components::MakeGuid("{BE43418A-83CC-42D8-AD1D-719593FABF7A}");

inline constexpr char kNodescopeProgId[] = "NODESCOPE.NodescopeCtrl.1";
inline constexpr char kNodeChangedMessageName[] = "Nodescope.WM_NODE_CHANGED";

// Dispatch ids of _DNodescope.
inline constexpr components::DISPID DISPID_XML = 1;
inline constexpr components::DISPID DISPID_PORTNAME = 2;
inline constexpr components::DISPID DISPID_PORT = 3;
inline constexpr components::DISPID DISPID_READONLY = 4;
inline constexpr components::DISPID DISPID_LOCKED = 5;
inline constexpr components::DISPID DISPID_ABOUTBOX = -552;

// The camera access a host supplies. A negative result means the transfer failed.
struct _IPort : components::IUnknown {
    virtual HRESULT Read(uint64_t address, uint8_t* buffer, uint64_t length) = 0;
    virtual HRESULT Write(uint64_t address, const uint8_t* buffer, uint64_t length) = 0;
};

// The control's interface. The properties are stored as written and read back as
// stored; writing one runs its action: xml builds the tree, locked applies the lock
// (the "TLParamsLocked" feature and the rows' read-only states), the others only mark
// the control modified. The same properties are reachable through Invoke by dispatch id
// (xml and portName as text, port as an interface offering _IPort, readOnly and locked
// as booleans; AboutBox as a method).
struct _DNodescope : components::IDispatch {
    virtual void SetXml(const std::string& xml) = 0;
    virtual std::string GetXml() const = 0;
    virtual void SetPortName(const std::string& portName) = 0;
    virtual std::string GetPortName() const = 0;
    // port must offer _IPort (IID__IPort); null disconnects nothing already built.
    virtual void SetPort(components::IUnknown* port) = 0;
    virtual components::IUnknown* GetPort() const = 0;
    virtual void SetReadOnly(bool readOnly) = 0;
    virtual bool GetReadOnly() const = 0;
    virtual void SetLocked(bool locked) = 0;
    virtual bool GetLocked() const = 0;
    virtual void AboutBox() = 0;
    // The control's window, owned by the parent it was created with.
    virtual QWidget* GetWidget() = 0;
};

// The node-changed message's event type (the same in host and control).
inline int NodeChangedMessage() {
    static const int message = components::RegisterWindowMessage(kNodeChangedMessageName);
    return message;
}

// The node name a node-changed message carries (valid only while it is handled).
inline const char* NodeChangedName(const components::CMessageEvent& event) {
    return reinterpret_cast<const char*>(event.WParam());
}

}  // namespace nodescope
