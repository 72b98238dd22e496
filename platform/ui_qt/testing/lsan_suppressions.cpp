// Linked into the test programs that run Qt: fontconfig keeps a cache of its own for the life of the
// process and frees it never; that is not a leak of ours. Everything else is still reported.
// Default visibility: a sanitizer runtime loaded as a shared library (GCC's) looks the hook up in
// the executable, which builds with hidden symbols.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
