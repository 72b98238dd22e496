// KVP_AHFWV: the firewall helper (see firewall_helper_app.h). Usage: KVP_AHFWV -set | -block |
// -block_private | -block_all | -restore | -reexcept | -debug
#include <string_view>
#include <vector>

#include "platform/core/win_version.h"
#include "platform/process/program_folder.h"
#include "tools/firewall_helper/command_line.h"
#include "tools/firewall_helper/firewall_helper_app.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> params(argv + 1, argv + argc);
  const airhop::FirewallHelperMode mode = airhop::ParseFirewallHelperCommandLine(params);
  const std::filesystem::path folder = airhop::platform::ProgramFolder();
  if (folder.empty()) return 0;
  airhop::CKVP_RVFWVApp app(folder, airhop::platform::CurrentWinVersion());
  return app.Run(mode);
}
