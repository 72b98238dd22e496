// Linked into the display watcher's X test, where the test's thread and the watcher's thread each
// open and close X connections at the same time: libXext keeps a record per connection in a list of
// its own and now and then loses one when two threads change that list at once. Every connection is
// still closed (a connection left open is reported through libX11's own allocations); only the
// extension library's record is not reported.
// Default visibility: a sanitizer runtime loaded as a shared library (GCC's) looks the hook up in
// the executable, which builds with hidden symbols.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libXext.so\n";
}
