// For test programs that show or render widgets: fontconfig keeps its configuration and
// caches for the life of the process and never frees them, which LeakSanitizer reports at
// exit. Include in exactly one file of a test program.
#pragma once

extern "C" const char* __lsan_default_suppressions();  // NOLINT: the sanitizer's hook name
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
