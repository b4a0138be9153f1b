/*
 * Turns a class id into a live object: the id becomes braced text, the registry names the library,
 * the path is resolved against this library's own folder, and the loaded library's
 * DllGetClassObject supplies the factory that makes the object. ModulePathForRegistration produces
 * the relative form that ResolveModulePath later expands, so both depend on LibraryFolder. The
 * table of loaded modules is the only state kept between calls; the registry is read afresh for
 * each lookup.
 */
#include "components/ComponentRegistry.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <map>
#include <mutex>
#include <optional>

#include "platform/Registry.h"
#include "platform/Trace.h"

namespace components {
namespace {

// Follows symbolic links so that paths can be compared by prefix. A path that cannot be resolved
// comes back as given, and null gives an empty string.
std::string RealPath(const char* path) {
    char resolved[PATH_MAX];
    if (path == nullptr || realpath(path, resolved) == nullptr) {
        return path != nullptr ? std::string(path) : std::string();
    }
    return resolved;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // A file directly under the root, such as "/a.so", has the folder "/", not an empty one.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Reads a string value under the classes root, per-user hive first.
std::optional<std::string> QueryClassesString(const std::string& keyPath,
                                              const std::string& valueName) {
    const std::string path = std::string(kClassesKey) + "\\" + keyPath;
    // A per-user key that is missing, or lacks a readable value, does not end the search: the
    // system hive is tried next.
    for (const platform::Hive hive : {platform::Hive::CurrentUser, platform::Hive::LocalMachine}) {
        const auto key = platform::CRegistryKey::Open(hive, path, false);
        std::string value;
        if (key && key->QueryString(valueName, value)) {
            return value;
        }
    }
    return std::nullopt;
}

// Loaded libraries stay loaded: objects and factories must never outlive their code.
void* LoadModule(const std::string& path) {
    // Only successful loads are stored, so a library that failed to load is tried again on the
    // next call. The lock is held across dlopen, which keeps two threads from loading the same
    // path at once.
    static std::mutex lock;
    static std::map<std::string, void*> modules;
    std::lock_guard<std::mutex> guard(lock);
    const auto found = modules.find(path);
    if (found != modules.end()) {
        return found->second;
    }
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. RTLD_LOCAL keeps
    // the equally named Dll* entries of different libraries out of each other's symbol lookup.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        platform::TraceLine(platform::TraceCategory::Components, platform::kTraceFailures, 1024,
                            "COMPONENTS: cannot load %s: %s\n", path.c_str(),
                            error != nullptr ? error : "unknown error");
        return nullptr;
    }
    modules.emplace(path, handle);
    return handle;
}

}  // namespace

std::string LibraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&LibraryFolder), &info) == 0) {
        return ".";
    }
    return FolderOf(RealPath(info.dli_fname));
}

std::string ModulePathForRegistration(const void* address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    const std::string path = RealPath(info.dli_fname);
    // The trailing slash stops a sibling from matching: with the folder "/opt/lib",
    // "/opt/lib/ctl/a.so" becomes "ctl/a.so", while "/opt/lib2/a.so" stays absolute.
    const std::string folder = LibraryFolder() + "/";
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0) {
        return path.substr(folder.size());
    }
    return path;
}

std::string ResolveModulePath(const std::string& registered) {
    if (registered.empty()) {
        return std::string();
    }
    size_t start = 0;
    // Checks one slash-separated segment per turn: "a/../b.so" is refused at its second segment,
    // while "a..b.so" passes because only a whole ".." counts. After the last segment start is
    // size + 1, which ends the loop.
    while (start <= registered.size()) {
        size_t end = registered.find('/', start);
        if (end == std::string::npos) {
            end = registered.size();
        }
        if (registered.compare(start, end - start, "..") == 0 && end - start == 2) {
            return std::string();
        }
        start = end + 1;
    }
    // dlopen takes a C string and would silently stop at an embedded zero byte, loading another
    // path than the one registered.
    if (registered.find('\0') != std::string::npos) {
        return std::string();
    }
    if (registered.front() == '/') {
        return registered;
    }
    return LibraryFolder() + "/" + registered;
}

HRESULT CLSIDFromProgID(const std::string& progId, CLSID& clsid) {
    clsid = CLSID{};
    const auto text = QueryClassesString(progId + "\\CLSID", "");
    if (!text || !GuidFromString(*text, clsid)) {
        return REGDB_E_CLASSNOTREG;
    }
    return S_OK;
}

HRESULT CreateComponent(const CLSID& clsid, QWidget* parent, const IID& iid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    const std::string id = GuidToString(clsid);
    const auto registered = QueryClassesString("CLSID\\" + id + "\\InprocServer32", "");
    if (!registered) {
        platform::TraceLine(platform::TraceCategory::Components, platform::kTraceFailures, 256,
                            "COMPONENTS: class %s is not registered\n", id.c_str());
        return REGDB_E_CLASSNOTREG;
    }
    const std::string path = ResolveModulePath(*registered);
    if (path.empty()) {
        platform::TraceLine(platform::TraceCategory::Components, platform::kTraceFailures, 1024,
                            "COMPONENTS: class %s names an unusable library \"%s\"\n", id.c_str(),
                            registered->c_str());
        return REGDB_E_CLASSNOTREG;
    }
    void* module = LoadModule(path);
    if (module == nullptr) {
        return CO_E_DLLNOTFOUND;
    }
    const auto getClassObject =
        reinterpret_cast<PFN_DLLGETCLASSOBJECT>(dlsym(module, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        platform::TraceLine(platform::TraceCategory::Components, platform::kTraceFailures, 1024,
                            "COMPONENTS: %s has no DllGetClassObject\n", path.c_str());
        return CO_E_ERRORINDLL;
    }
    IClassFactory* factory = nullptr;
    HRESULT hr = getClassObject(&clsid, &IID_IClassFactory, reinterpret_cast<void**>(&factory));
    // A factory call may report success and still leave the pointer null; that case is turned into
    // CLASS_E_CLASSNOTAVAILABLE, so the caller gets a failure code.
    if (FAILED(hr) || factory == nullptr) {
        platform::TraceLine(platform::TraceCategory::Components, platform::kTraceFailures, 256,
                            "COMPONENTS: no class factory for %s (0x%08X)\n", id.c_str(),
                            static_cast<uint32_t>(hr));
        return FAILED(hr) ? hr : CLASS_E_CLASSNOTAVAILABLE;
    }
    hr = factory->CreateInstance(parent, iid, ppv);
    factory->Release();
    // Keeps the promise of a null result on failure, whatever the factory left in *ppv.
    if (FAILED(hr)) {
        *ppv = nullptr;
    }
    return hr;
}

IUnknown* CreateComponent(const CLSID& clsid, QWidget* parent, HRESULT* result) {
    // The explicit template argument selects the typed overload, as T cannot be deduced from the
    // arguments.
    return CreateComponent<IUnknown>(clsid, parent, IID_IUnknown, result);
}

}  // namespace components
