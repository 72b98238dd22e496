#include "outside/firewall/firewall_fixture.h"

#include <string>
#include <utility>

namespace airhop::outside::fixture {
namespace {

AdapterFirewall Adapter(const std::string& name, bool open) {
  AdapterFirewall a;
  a.name = name;
  a.firewall_on = true;
  if (open) {
    for (int port : {kSessionPort, kImagePort}) {
      for (int protocol : {kProtocolTcp, kProtocolUdp}) a.ports.push_back({protocol, port, port, true, kEntryName});
    }
  }
  return a;
}

}  // namespace

FirewallState BlockingPorts(const std::string& adapter) {
  FirewallState state;
  state.adapters.push_back(Adapter(adapter, false));
  return state;
}

FirewallState OpenPorts(const std::string& adapter) {
  FirewallState state;
  state.adapters.push_back(Adapter(adapter, true));
  return state;
}

FirewallState BlockingProgram() {
  FirewallState state;
  state.private_profile.block_all_inbound = true;
  state.public_profile.block_all_inbound = true;
  return state;
}

FirewallState OpenProgram(const std::string& program) {
  FirewallState state;
  state.rules.push_back({kAllProfiles, true, program, kEntryName});
  return state;
}

bool PlaceLibraries(const std::filesystem::path& built, const std::filesystem::path& folder, bool kvp_ahfw,
                    bool tr_ahfw7) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;
  for (const auto& [name, placed] : {std::pair{"KVP_AHFW.so", kvp_ahfw}, std::pair{"TR_AHFW7.so", tr_ahfw7}}) {
    const std::filesystem::path to = folder / name;
    if (!placed) {
      std::filesystem::remove(to, ec);
      if (ec) return false;
      continue;
    }
    // A new file renamed into place, never the old one rewritten: a library stays mapped after
    // dlclose when the loader keeps it (GCC's unique symbols mark it so), and rewriting a mapped
    // file in place changes the pages under the loader.
    const std::filesystem::path staged = folder / (std::string(name) + ".new");
    if (!std::filesystem::copy_file(built / name, staged, std::filesystem::copy_options::overwrite_existing, ec)) {
      return false;
    }
    std::filesystem::rename(staged, to, ec);
    if (ec) return false;
  }
  return true;
}

}  // namespace airhop::outside::fixture
