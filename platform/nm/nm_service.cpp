/*
 * Checks whether NetworkManager's bus name has an owner and, when it has none, asks systemd over a
 * short-lived system bus connection to start its unit. It then polls every 50 ms until the name
 * appears or the time runs out.
 */
#include "platform/nm/nm_service.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <thread>

#include "platform/nm/nm_client.h"

namespace airhop::platform::nm {

bool NetworkManagerRuns() { return Client::ServiceOnBus(); }

bool StartNetworkManager(int timeoutMs) {
  if (NetworkManagerRuns()) return true;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                   "org.freedesktop.systemd1.Manager", "StartUnit", &error, &reply, "ss", kUnitName,
                                   "replace");
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  // A failed StartUnit call ends at once. A successful one only queues the job, so the wait below
  // is still needed.
  if (r < 0) return false;
  // The job ends before the name may be taken; the name is what clients need.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (NetworkManagerRuns()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last check after the deadline means a zero or negative timeout still reports whether the
  // name is owned.
  return NetworkManagerRuns();
}

}  // namespace airhop::platform::nm
