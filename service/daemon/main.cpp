// KVP_AHSA: the privileged service (ahsa_module.h).
#include <string>
#include <vector>

#include "service/daemon/ahsa_module.h"
#include "service/daemon/user_sound_router.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // The service's own child, already running as the desktop user: one question to their sound server.
  if (!arguments.empty() && arguments[0] == airhop::service::kUserSoundSwitch) {
    return airhop::service::RunUserSoundOperation({arguments.begin() + 1, arguments.end()});
  }
  return airhop::service::RunModule(arguments);
}
