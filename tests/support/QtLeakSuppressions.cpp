// Linked into the Qt test programs: system libraries below Qt (font configuration, the
// desktop bus) keep caches for the life of the process, which the leak checker of the
// sanitizer builds would otherwise report at exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
