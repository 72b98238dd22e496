/*
 * Returns the address of one static version record, the same on every call.
 */
#include "outside/ijl11/ijl11.h"

static const IJLibVersion kVersion = {1, 1, 0, "airhop JPEG stand-in", "1.1.0", "ijl11", "", "cdecl"};

__attribute__((visibility("default"))) const IJLibVersion* ijlGetLibVersion(void) { return &kVersion; }
