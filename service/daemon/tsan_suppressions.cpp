// Built into KVP_AHSA under ThreadSanitizer only. libpulse (not built with the sanitizer) hands its
// own mutexes and packets between its threads through a lock-free cache the sanitizer cannot see,
// so accesses inside its common code look like races; those reports are dropped, ours still count.
// Default visibility: the sanitizer looks the hook up in the executable, which hides its symbols.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:pa_packet_new_data\nrace:libpulsecommon\n";
}
