// The leak checker's suppressions for the test programs that draw with Qt: fontconfig's
// caches live until the process ends. Read by LeakSanitizer, unused without it.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
