// regcomponent [-u] LIBRARY: registers a component library's classes in the classes root
// of the system registry store (or removes them with -u), by calling its
// DllRegisterServer or DllUnregisterServer. Installers run it after copying a library.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "components/Component.h"

int main(int argc, char** argv) {
    bool unregister = false;
    const char* library = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0) {
            unregister = true;
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::puts("Usage: regcomponent [-u] LIBRARY");
            return 0;
        } else if (library == nullptr) {
            library = argv[i];
        } else {
            library = nullptr;
            break;
        }
    }
    if (library == nullptr) {
        std::fputs("regcomponent: name one LIBRARY (see --help)\n", stderr);
        return 2;
    }
    void* module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "regcomponent: cannot load %s: %s\n", library, dlerror());
        return 1;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    const auto function = reinterpret_cast<components::PFN_DLLREGISTERSERVER>(dlsym(module, entry));
    if (function == nullptr) {
        std::fprintf(stderr, "regcomponent: %s has no %s\n", library, entry);
        return 1;
    }
    const components::HRESULT hr = function();
    if (components::FAILED(hr)) {
        std::fprintf(stderr, "regcomponent: %s of %s failed (0x%08X)\n", entry, library,
                     static_cast<uint32_t>(hr));
        return 1;
    }
    return 0;
}
