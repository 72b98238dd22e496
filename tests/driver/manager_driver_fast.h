// The manager driver's fast start, as the main program's worker does it: take the adapter over, scan
// (the first and the normal case), find the projector's network by the unique value, switch to it
// and add a free address of its subnet; at the end (or on any failure) the restore of the program's
// end. A run may stop after a phase and wait, so that a test can kill it there.
#pragma once

#include <cstdint>
#include <string>

#include "app/manager/projector_manager.h"

namespace airhop::driver {

struct FastStartArgs {
  std::uint8_t mac[6] = {};  // the key entry's MAC: the projector's unique value
  std::string stopAfter;     // "takeover", "switch" or "address": print "paused PHASE" and wait
  bool fixed = false;        // the adapter's own address becomes a link-local one instead of adding one
};

// Parses "AA:BB:CC:DD:EE:FF".
bool ParseMac(const std::string& text, std::uint8_t mac[6]);

// 0 when the adapter is on the projector's network with an address; else the driver's exit status
// (2 no such projector network, 5 the switch failed). Prints "takeover ...", "rapid-start ...",
// "switch R error=E", "address R ip=A error=E".
int RunFastStart(CProjectorManager& manager, const FastStartArgs& args, void (*say)(const char*, ...));

// The restore of the program's end, in its order for the Windows version. Prints "restore ...".
void RestoreNetwork(CProjectorManager& manager, void (*say)(const char*, ...));

}  // namespace airhop::driver
