// KVP_AHSet: the key launcher. See key_launcher.h for the run; this file only wires it to the system.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/spawn.h"
#include "setup/installer/setup_program.h"
#include "setup/launcher/key_launcher.h"

int main(int argc, char** argv) {
  using namespace airhop;
  setup::LauncherEnvironment env;
  std::error_code ec;
  env.program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return setup::kLauncherFailed;
  env.open = [](const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& folder) {
    return platform::SpawnedProcess::SpawnDetached({.program = program, .arguments = arguments, .working_directory = folder});
  };
  // The dialogs only for a box: a launcher that starts the installer opens no window of its own.
  env.show_message = [argc, argv](const ui::MessageBoxRequest& request) {
    setup::CreateSetupDialogs(argc, argv)->ShowMessage(request);
  };
  setup::CKVP_AHSetApp app(std::move(env));
  return app.InitInstance(std::vector<std::string>(argv + 1, argv + argc));
}
