/*
 * Runs the worker's fast start on a projector manager and its restore, printing each step's
 * results through the given say function. RunFastStart takes the adapter over and saves the
 * wireless profile, scans with the first and normal cases, picks the first record whose unique
 * value equals the MAC, switches to its SSID, then sets an address. After each of these three
 * phases Pause may stop and wait. RestoreNetwork disconnects the wireless LAN, then undoes the
 * address and profile in an order that depends on the Windows version.
 */
#include "tests/driver/manager_driver_fast.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/core/win_version.h"

namespace airhop::driver {
namespace {

std::string Ip(std::uint32_t ip) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &ip, text, sizeof text);
  return text;
}

// Waits until standard input ends or says anything: the test kills the driver meanwhile.
void Pause(const std::string& phase, const FastStartArgs& args, void (*say)(const char*, ...)) {
  // Only the phase named in stopAfter pauses, so other phases pass straight on.
  if (args.stopAfter != phase) return;
  say("paused %s", phase.c_str());
  char c;
  // read returns 0 at end of input and 1 for any byte, both ending the wait; it repeats only while
  // read fails.
  while (::read(0, &c, 1) < 0) {
  }
}

}  // namespace

bool ParseMac(const std::string& text, std::uint8_t mac[6]) {
  unsigned v[6];
  // Each field takes one or two hex digits, and anything after the sixth field is ignored.
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(v[i]);
  return true;
}

int RunFastStart(CProjectorManager& manager, const FastStartArgs& args, void (*say)(const char*, ...)) {
  const int wzc = manager.StopWZC(1);
  const int wlan = manager.StartWLANSVC();
  const int ndis = manager.StartNdisprot();
  const int saved = manager.SaveWirelessProfile();
  say("takeover wzc=%d wlansvc=%d ndisprot=%d save=%d error=%d", wzc, wlan, ndis, saved, manager.GetError());
  Pause("takeover", args, say);

  manager.ClearProjectorList();
  const int first = manager.ScanEnumCase(kScanEnumCaseAhFirst);
  const int normal = manager.ScanEnumCase(kScanEnumCaseAhNormal);
  say("scan first=%d normal=%d error=%d", first, normal, manager.GetError());
  // Clearing the error means the later lines' error values come only from the switch and address
  // steps.
  manager.SetError(0);
  int network = -1;
  const std::vector<CProjectorProp> list = manager.CopyProjectors();
  // The loop stops at the first match, so the earliest matching record wins.
  for (std::size_t i = 0; i < list.size() && network < 0; ++i) {
    if (std::memcmp(list[i].uniqueInfo, args.mac, 6) == 0) network = static_cast<int>(i);
  }
  if (network < 0) {
    say("rapid-start none");
    return 2;
  }
  const CProjectorProp& record = list[static_cast<std::size_t>(network)];
  say("rapid-start name=%s ssid=%s address=%s type=%u", record.name.c_str(), record.ssid, Ip(record.address).c_str(),
      record.displayType);
  manager.SelectProjector(network);
  const int switched = manager.SetESSID(record.ssid, 0);
  say("switch %d error=%d", switched, manager.GetError());
  if (switched == 0) return 5;
  Pause("switch", args, say);

  std::uint32_t free = 0;
  const std::vector<std::uint32_t> used = {record.address};
  if (args.fixed) {
    const int fixed = manager.SetFixedIP(0, 0);
    say("address %d fixed error=%d", fixed, manager.GetError());
  } else if (manager.FindFreeIP(record.address & record.subnetMask, record.subnetMask, &used, &free) == 0) {
    say("address 0 ip=none error=%d", manager.GetError());
  } else {
    manager.AddIPAddr(4, 0, 0, 0);
    const int added = manager.AddIPAddr(3, free, record.subnetMask, 0);
    say("address %d ip=%s error=%d", added, Ip(free).c_str(), manager.GetError());
  }
  Pause("address", args, say);
  return 0;
}

void RestoreNetwork(CProjectorManager& manager, void (*say)(const char*, ...)) {
  manager.DisconnectWirelessLAN();
  int address, profile;
  // Vista or later restores the address before the profile; older versions do it the other way
  // round.
  if (platform::IsVistaOrLater()) {
    address = manager.SetFixedIP(1, 0);
    profile = manager.RestoreWirelessProfile();
  } else {
    profile = manager.RestoreWirelessProfile();
    address = manager.SetFixedIP(1, 0);
  }
  const int wzc = manager.StartWZC();
  const int wlan = manager.StopWLANSVC();
  const int ndis = manager.StopNdisprot();
  say("restore address=%d profile=%d wzc=%d wlansvc=%d ndisprot=%d", address, profile, wzc, wlan, ndis);
}

}  // namespace airhop::driver
