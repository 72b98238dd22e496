/* Stand-ins of the two wireless LAN libraries for the binding tests: every export exists (unless
   FAKE_MISSING leaves the last one out) and answers plainly. RVWLV_Scan and RVWL_GetESSID tell which
   adapter they were given; fake_free_calls counts RVWL_FreeESSIDInfo. */
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int fake_free_calls = 0;

#ifdef FAKE_RVWLV
/* Returns 7 only for adapter "wlan7", and 1 for any other name or a null one. */
EXPORT int RVWLV_Scan(const char* a) { return a != 0 && strcmp(a, "wlan7") == 0 ? 7 : 1; }
/* Always reports zero networks. */
EXPORT int RVWLV_GetESSIDInfo(const char* a, int i, void* o, int* c) { (void)a; (void)i; (void)o; if (c) *c = 0; return 1; }
EXPORT int RVWLV_SetESSIDInfo(const char* a, const void* n) { (void)a; (void)n; return 1; }
EXPORT int RVWLV_GetWlanAutoConfig(const char* a, int* on) { (void)a; if (on) *on = 1; return 1; }
EXPORT int RVWLV_SetWlanAutoConfig(const char* a, int on) { (void)a; (void)on; return 1; }
EXPORT int RVWLV_Disconnect(const char* a) { (void)a; return 1; }
/* Zeroes the whole n-byte buffer and reports no profile found. */
EXPORT int RVWLV_GetProfile(const char* a, void* x, int n, int* f) { (void)a; memset(x, 0, (size_t)n); if (f) *f = 0; return 1; }
EXPORT int RVWLV_SetProfile(const char* a, const void* x, int u, int s) { (void)a; (void)x; (void)u; (void)s; return 1; }
EXPORT int RVWLV_GetWlanPower(const char* a, int* h, int* s) { (void)a; *h = 1; *s = 1; return 1; }
#ifndef FAKE_MISSING
EXPORT int RVWLV_SetWlanPowerOn(const char* a) { (void)a; return 1; }
#endif
#else
/* RVWL enumeration finds nothing: each index query here fails with 0. */
EXPORT int RVWL_EnumESSID(const char* a) { (void)a; return 0; }
EXPORT int RVWL_GetESSIDFromIndex(int i, char* o, unsigned s) { (void)i; (void)o; (void)s; return 0; }
EXPORT int RVWL_GetInfrastructureModeFromIndex(int i, int* m) { (void)i; (void)m; return 0; }
/* Echoes the adapter name back as the SSID. Buffers under 32 bytes are refused, and at most s - 1
   bytes are copied before the terminating zero. */
EXPORT int RVWL_GetESSID(const char* a, char* o, unsigned s) {
  if (s < 32) return 0;
  strncpy(o, a, s - 1);
  o[s - 1] = 0;
  return 1;
}
EXPORT int RVWL_SetESSID(const char* a, const char* s) { (void)a; (void)s; return 1; }
EXPORT int RVWL_SetInfrastructureMode(const char* a, int m) { (void)a; (void)m; return 1; }
EXPORT int RVWL_FreeESSIDInfo(void) { ++fake_free_calls; return 1; }
EXPORT int RVWL_GetInfrastructureMode(const char* a, int* m) { (void)a; *m = 0; return 1; }
EXPORT int RVWL_IsESSIDScanPossible(const char* a) { (void)a; return 1; }
EXPORT int RVWL_GetWEPStatus(const char* a, int* s) { (void)a; *s = 1; return 1; }
EXPORT int RVWL_SetWEPStatus(const char* a, int s) { (void)a; (void)s; return 1; }
EXPORT int RVWL_GetPrivacyFromIndex(int i, int* p) { (void)i; (void)p; return 0; }
EXPORT int RVWL_GetRSSIFromIndex(int i, int* r) { (void)i; (void)r; return 0; }
EXPORT int RVWL_GetRSSI(const char* a, int* r) { (void)a; *r = -50; return 1; }
EXPORT int RVWL_GetAuthenticationMode(const char* a, int* m) { (void)a; *m = 0; return 1; }
EXPORT int RVWL_SetAuthenticationMode(const char* a, const int* m) { (void)a; (void)m; return 1; }
/* Reports zero items and returns 0. */
EXPORT int RVWL_GetBSSIDListEx(const char* a, void** i, int* c, unsigned m, unsigned b) {
  (void)a; (void)i; (void)m; (void)b; *c = 0; return 0;
}
#ifndef FAKE_MISSING
EXPORT int RVWL_ScanBSSID(const char* a) { (void)a; return 1; }
#endif
#endif
