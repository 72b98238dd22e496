// Linked into the tests that run two sound server clients in one process: libpulse hands the
// packet memory that one client's thread has read to another client's thread through a lock-free
// cache of its own, built without ThreadSanitizer, so the copy into a new packet looks like a race.
// Only that copy is dropped; every access of ours is still checked. The same cache hands out the
// library's own mutexes and stream objects, which its threads then lock: reports inside the library's
// common code (libpulsecommon) are dropped for that reason too.
// Default visibility: a sanitizer runtime loaded as a shared library (GCC's) looks the hook up in
// the executable, which builds with hidden symbols.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:pa_packet_new_data\nrace:libpulsecommon\n";
}
