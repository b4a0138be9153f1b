#include "nodescope/app/NodescopeProgram.h"

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: the caches that font configuration and the desktop bus keep for the
// life of the process are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
#endif

int main(int argc, char** argv) {
    return nodescopeapp::RunNodescope(argc, argv);
}
