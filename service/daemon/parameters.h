// The service's own settings: the root-only key
// HKLM\SYSTEM\CurrentControlSet\Services\KVP_AHSA\Parameters. Everything that steers what the
// service lets its callers change, or where it acts, comes from here, never from the product keys
// (which desktop users may write). A key that is missing, or that anyone but root could change,
// gives the defaults: nothing may be changed, no display, no console user. The key outlives the
// service's registrations (registration.h), which only add the values it lacks.
//
//   Services        MULTI_SZ  services that SCStartService and SCStopService may start and stop
//   Adapters        MULTI_SZ  adapters whose addresses, links and radio may be changed; "*" = every
//                             adapter but loopback
//   Uids            MULTI_SZ  users admitted while the group "airhop" does not exist (decimal uids)
//   Display         SZ        the X display the display watcher keeps (none: it idles)
//   SoundServer     SZ        the PulseAudio server of the desktop (none: the default server)
//   ConsoleUser     SZ        the desktop user (a name or a uid) programs start as on key arrival,
//                             and whose sound is switched, while no person's session is active
//                             on the first seat (console_user.h)
//   ServiceWaitMs   DWORD     bound of one service start or stop (30000)
//   ServicePollMs   DWORD     status poll interval while a service is pending (500)
//   ArpWaitMs       DWORD     how long an ARP probe listens for an answer (1000)
//   WatchIntervalMs DWORD     the display watcher's round (5000)
//   AbortAfterJournal DWORD   test seam: 1 ends the process right after the next change's journal
//                             record is on disk, before the change is made; 2 after the change is
//                             made, before it is confirmed
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace airhop::service {

inline constexpr char kServiceName[] = "KVP_AHSA";
inline constexpr char kParametersKey[] = "SYSTEM\\CurrentControlSet\\Services\\KVP_AHSA\\Parameters";

struct Parameters {
  std::vector<std::string> services;
  std::vector<std::string> adapters;
  std::vector<uid_t> uids;
  std::string display;
  std::string sound_server;
  std::string console_user;
  std::uint32_t service_wait_ms = 30000;
  std::uint32_t service_poll_ms = 500;
  std::uint32_t arp_wait_ms = 1000;
  std::uint32_t watch_interval_ms = 5000;
  std::uint32_t abort_after_journal = 0;

  // Reads the key; false (with the defaults) when it is missing or not root-only.
  static bool Load(Parameters* out);
  // Writes them, creating the key root-only (the registration and tests).
  bool Store() const;
  // Writes those the key does not hold yet (an empty text is none), creating the key root-only; the
  // values it holds stay as they are. False unless the key ends root-only.
  bool StoreMissing() const;

  bool MayChangeService(std::string_view name) const;
  bool MayChangeAdapter(std::string_view name) const;

 private:
  bool Write(bool only_missing) const;
};

}  // namespace airhop::service
