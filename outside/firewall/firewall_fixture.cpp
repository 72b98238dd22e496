#include "outside/firewall/firewall_fixture.h"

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
  const auto opts = std::filesystem::copy_options::overwrite_existing;
  if (kvp_ahfw && !std::filesystem::copy_file(built / "KVP_AHFW.so", folder / "KVP_AHFW.so", opts, ec)) return false;
  if (tr_ahfw7 && !std::filesystem::copy_file(built / "TR_AHFW7.so", folder / "TR_AHFW7.so", opts, ec)) return false;
  return true;
}

}  // namespace airhop::outside::fixture
