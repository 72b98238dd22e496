// The demo's fast start (scripts/demo): in a network namespace of its own, the manager driver takes
// the PC's simulated adapter from the office network to the projector's, adds an address there,
// searches the projector and gives everything back; the adapter's network and addresses are printed
// before, during and after, as ip and the WLAN simulation show them. Needs root.
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "app/faststart/rapid_start.h"
#include "tests/network/fast_start_world.h"
#include "tests/platform/netns.h"
#include "tests/support/temp_sysroot.h"

namespace {

using airhop::testing::FastStartWorld;

void Show(const char* when, FastStartWorld& world) {
  std::string addresses;
  for (const std::string& a : world.AdapterAddresses()) addresses += (addresses.empty() ? "" : ", ") + a;
  std::printf("%-7s wlan0 on network \"%s\"; addresses: %s; default gateway: %s\n", when,
              world.AdapterNetwork().c_str(), addresses.empty() ? "none" : addresses.c_str(),
              world.DefaultGateway().empty() ? "none" : world.DefaultGateway().c_str());
  std::printf("        the simulation's services: %s\n", world.ServiceStates().c_str());
}

}  // namespace

int main() {
  if (::geteuid() != 0) {
    std::printf("fast start: skipped (the WLAN simulation needs root)\n");
    return 0;
  }
  airhop::rs_set_diagnostic_stream(nullptr);
  airhop::testing::TempSysRoot root;
  int status = 1;
  std::string why;
  const bool ran = airhop::testing::RunInNewNetns(
      [&] {
        FastStartWorld world;
        if (!world.ok()) {
          std::printf("fast start: the world did not start: %s\n", world.error().c_str());
          return;
        }
        std::printf("fast start: the projector \"%s\" announces itself in the SSID \"%s\"%s\n",
                    FastStartWorld::kProjectorName, FastStartWorld::ProjectorSsid().c_str(),
                    world.serviceRuns() ? "" : " (no privileged service built: no address is added)");
        Show("before:", world);
        airhop::testing::DriverProcess driver(
            {"--rapid-start", FastStartWorld::kProjectorMac, "--stop-after", "address", "--library-folder",
             airhop::testing::BinDir().string(), "--wlansim", "--projector", FastStartWorld::kProjectorName,
             "--search-only"},
            world.serviceRuns() ? FastStartWorld::kUser : 0);
        if (driver.WaitFor("paused address").empty()) {
          std::printf("fast start: the driver did not reach the address step\n%s", driver.output().c_str());
          return;
        }
        Show("during:", world);
        driver.Continue();
        const int code = driver.Wait();
        airhop::testing::WaitUntil([&] { return world.AdapterNetwork() == "office"; }, 30000);
        Show("after:", world);
        std::istringstream lines(driver.output());
        for (std::string line; std::getline(lines, line);) std::printf("  driver: %s\n", line.c_str());
        status = code;
      },
      &why);
  if (!ran) std::printf("fast start: skipped (%s)\n", why.c_str());
  return ran ? status : 0;
}
