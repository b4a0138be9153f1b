// Class-id activation over the registry store. Classes live under "Software\Classes" of
// the per-user hive and of the system hive; a lookup sees the per-user entry first, so the
// per-user hive overrides the system one class by class. Registration writes the system hive.
//
// A class's "CLSID\{id}\InprocServer32" default value names its library: a relative
// path is taken relative to the installed library folder (the folder of this library),
// an absolute one as it stands; ".." is refused. The library is loaded once and stays
// loaded for the life of the process, so objects and class factories never outlive
// their code. All calls come from the host's user-interface thread.
#pragma once

#include <string>
#include <vector>

#include "components/Component.h"

namespace components {

// Key path of the classes root inside each hive.
inline constexpr char kClassesKey[] = "Software\\Classes";

// Creates an object of the class and hands out its iid interface in *ppv. Results:
// REGDB_E_CLASSNOTREG (no such class, or no library named), CO_E_DLLNOTFOUND (the
// library does not load), CO_E_ERRORINDLL (no DllGetClassObject), or what the library's
// class factory answers. On failure *ppv is null and a debug line says why.
HRESULT CreateComponent(const CLSID& clsid, QWidget* parent, const IID& iid, void** ppv);

// The object's IUnknown, or null; *result (when given) receives the HRESULT.
IUnknown* CreateComponent(const CLSID& clsid, QWidget* parent, HRESULT* result = nullptr);

// Typed form: the object's interface T with id iid, or null.
template <typename T>
T* CreateComponent(const CLSID& clsid, QWidget* parent, const IID& iid, HRESULT* result = nullptr) {
    void* object = nullptr;
    const HRESULT hr = CreateComponent(clsid, parent, iid, &object);
    if (result != nullptr) {
        *result = hr;
    }
    return SUCCEEDED(hr) ? static_cast<T*>(object) : nullptr;
}

// The class id stored under a ProgID ("NODESCOPE.NodescopeCtrl.1"); REGDB_E_CLASSNOTREG
// when there is none.
HRESULT CLSIDFromProgID(const std::string& progId, CLSID& clsid);

// The installed library folder (where this library lives), without a trailing slash.
std::string LibraryFolder();

// The file of the loaded module that holds address, as a class entry should name it:
// relative to LibraryFolder() when it lies below it, absolute otherwise. Empty when the
// address belongs to no module.
std::string ModulePathForRegistration(const void* address);

// Resolves a class entry's library path as CreateComponent does; empty when refused.
std::string ResolveModulePath(const std::string& registered);

}  // namespace components
