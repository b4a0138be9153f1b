/*
 * Formats GUIDs as braced text and wraps IDispatch::Invoke for the plain property get, property
 * put and method call.
 */
#include "components/Component.h"

#include <cstdio>

namespace components {

std::string GuidToString(const GUID& guid) {
    // The text is 38 characters plus the closing zero, so 40 bytes hold it.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

HRESULT GetProperty(IDispatch& object, DISPID id, VARIANT& value) {
    // An Invoke that fails without writing leaves an empty value, not the caller's old one.
    value = std::monostate{};
    return object.Invoke(id, DISPATCH_PROPERTYGET, {}, &value);
}

HRESULT PutProperty(IDispatch& object, DISPID id, VARIANT value) {
    return object.Invoke(id, DISPATCH_PROPERTYPUT, {std::move(value)}, nullptr);
}

HRESULT InvokeMethod(IDispatch& object, DISPID id) {
    return object.Invoke(id, DISPATCH_METHOD, {}, nullptr);
}

}  // namespace components
