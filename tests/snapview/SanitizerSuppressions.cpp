// The sanitizers' suppressions for the test programs that run Qt, which is not built with
// them: fontconfig's caches live until the process ends (LeakSanitizer), and Qt's own thread
// pool synchronises inside the uninstrumented Qt libraries, so ThreadSanitizer cannot see it.
// Races with one of our frames on both sides are still reported. Unused without sanitizers.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "race:libQt6Core.so.6\n"
           "race:libQt6Gui.so.6\n";
}
