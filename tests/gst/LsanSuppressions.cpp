// LeakSanitizer suppressions for the GStreamer test programs: GLib and GStreamer keep
// process-wide allocations (type system, registry, thread pools) until exit, and GLib is
// built without frame pointers, so their stacks end inside the library. Only allocations
// made inside these libraries are exempt; anything allocated by our code is still checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgstreamer-1.0.so\n";
}
