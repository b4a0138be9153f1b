// The component model that class-id activation is built on: result codes, class and
// interface ids, the base interface every component object offers, the class factory a
// component library hands out, and the dispatch entry through which a host sets a
// control's properties by dispatch id. A component library exports the four Dll* entries
// with C linkage (see the PFN_ types below); hosts create objects with CreateComponent
// (components/ComponentRegistry.h). No Qt is needed to include this header: a control's
// parent is passed as a QWidget pointer only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class QWidget;

namespace components {

// Result of a component call: zero or positive succeeds, negative fails.
using HRESULT = int32_t;
using DISPID = int32_t;

constexpr HRESULT MakeHresult(uint32_t value) {
    return static_cast<HRESULT>(value);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
inline constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHresult(0x80020003);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHresult(0x80020006);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHresult(0x8002000E);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
inline constexpr HRESULT REGDB_E_WRITEREGDB = MakeHresult(0x80040151);
inline constexpr HRESULT SELFREG_E_TYPELIB = MakeHresult(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = MakeHresult(0x80040201);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHresult(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHresult(0x800401F9);

constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// A 128-bit class, interface or library id; written "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];

    friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
using CLSID = GUID;
using IID = GUID;

namespace detail {

constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Parses the braced form; false for anything else (the result is then all zero).
constexpr bool ParseGuid(std::string_view text, GUID& guid) {
    guid = GUID{};
    constexpr std::string_view kShape = "{00000000-0000-0000-0000-000000000000}";
    if (text.size() != kShape.size()) {
        return false;
    }
    uint8_t bytes[16] = {};
    size_t nibble = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (kShape[i] != '0') {
            if (text[i] != kShape[i]) {
                return false;
            }
            continue;
        }
        const int digit = HexDigit(text[i]);
        if (digit < 0) {
            return false;
        }
        bytes[nibble / 2] = static_cast<uint8_t>(bytes[nibble / 2] << 4 | digit);
        ++nibble;
    }
    GUID result{};
    result.Data1 =
        uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    result.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    result.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) {
        result.Data4[i] = bytes[8 + i];
    }
    guid = result;
    return true;
}

}  // namespace detail

// A GUID from a literal, checked at compile time when used in a constant expression.
consteval GUID MakeGuid(std::string_view text) {
    GUID guid{};
    if (!detail::ParseGuid(text, guid)) {
        throw "not a braced GUID";
    }
    return guid;
}

// Run-time parse of the braced form (either letter case).
inline bool GuidFromString(std::string_view text, GUID& guid) {
    return detail::ParseGuid(text, guid);
}
// The braced form in upper case, as class ids are stored in the registry.
std::string GuidToString(const GUID& guid);

// The base of every component interface. QueryInterface hands out the object's interface
// of the given id (not counted: it lives as long as the object). Release ends the object;
// an object whose widget has a parent also ends with that parent.
struct IUnknown {
    virtual ~IUnknown() = default;
    virtual HRESULT QueryInterface(const IID& iid, void** ppv) = 0;
    virtual void Release() { delete this; }
};

inline constexpr IID IID_IUnknown = MakeGuid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDispatch = MakeGuid("{00020400-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = MakeGuid("{00000001-0000-0000-C000-000000000046}");
inline constexpr IID IID_IControlWidget = MakeGuid("{6C3E5A41-2B7D-4F08-9E51-3D2A7C84B0F6}");

// A dispatch argument or result: empty, boolean, 32-bit integer, text or an interface.
using VARIANT = std::variant<std::monostate, bool, int32_t, std::string, IUnknown*>;

// Invoke flags.
inline constexpr uint16_t DISPATCH_METHOD = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 4;

// Late-bound access by dispatch id: property get (no arguments, result filled), property
// put (one argument) and method calls. Unknown ids give DISP_E_MEMBERNOTFOUND, a value of
// the wrong kind DISP_E_TYPEMISMATCH, a wrong argument count DISP_E_BADPARAMCOUNT.
struct IDispatch : IUnknown {
    virtual HRESULT GetIDsOfNames(const std::string& name, DISPID& id) = 0;
    virtual HRESULT Invoke(DISPID id, uint16_t flags, const std::vector<VARIANT>& args,
                           VARIANT* result) = 0;
};

HRESULT GetProperty(IDispatch& object, DISPID id, VARIANT& value);
HRESULT PutProperty(IDispatch& object, DISPID id, VARIANT value);
HRESULT InvokeMethod(IDispatch& object, DISPID id);

// A control's window, for the host to place in its layout. The widget belongs to the
// parent given at creation.
struct IControlWidget : IUnknown {
    virtual QWidget* GetWidget() = 0;
};

// Made by a component library for each class it serves; lives as long as the library
// (Release does nothing). CreateInstance makes one object and hands out its iid interface.
struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(QWidget* parent, const IID& iid, void** ppv) = 0;
    virtual HRESULT LockServer(bool lock) = 0;
    void Release() override {}
};

// The entries a component library exports with C linkage.
using PFN_DLLGETCLASSOBJECT = HRESULT (*)(const CLSID* clsid, const IID* iid, void** ppv);
using PFN_DLLCANUNLOADNOW = HRESULT (*)();
using PFN_DLLREGISTERSERVER = HRESULT (*)();
using PFN_DLLUNREGISTERSERVER = HRESULT (*)();

}  // namespace components
