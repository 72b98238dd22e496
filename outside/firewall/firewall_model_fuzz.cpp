// The firewall model's state file may be edited by hand: any text parses or is refused without a
// crash, and an accepted state writes back to text that parses to the same state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "outside/firewall/firewall_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace airhop::outside;
  FirewallState state;
  if (!FirewallModel::Parse(std::string_view(reinterpret_cast<const char*>(data), size), &state)) return 0;
  const std::string text = FirewallModel::Format(state);
  FirewallState again;
  if (!FirewallModel::Parse(text, &again) || FirewallModel::Format(again) != text) std::abort();
  return 0;
}
