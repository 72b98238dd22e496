// Linked into the test programs that run Qt: fontconfig, and on X the desktop bus library Qt talks
// to, keep caches of their own for the life of the process and free them never; those are not leaks
// of ours. Everything else is still reported.
// Default visibility: a sanitizer runtime loaded as a shared library (GCC's) looks the hook up in
// the executable, which builds with hidden symbols.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
