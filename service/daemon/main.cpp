// KVP_AHSA: the privileged service (ahsa_module.h).
#include <string>
#include <vector>

#include "platform/process/program_folder.h"
#include "service/daemon/ahsa_module.h"
#include "service/daemon/parameters.h"
#include "service/daemon/user_sound_router.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // The service's own child, already running as the desktop user: one question to their sound server.
  if (!arguments.empty() && arguments[0] == airhop::service::kUserSoundSwitch) {
    return airhop::service::RunUserSoundOperation({arguments.begin() + 1, arguments.end()});
  }
  // Root's question (the uninstaller's) about the projector's sound device in the user's server.
  if (arguments.size() == 1 && arguments[0] == airhop::service::kSoundDeviceInUseSwitch) {
    airhop::service::Parameters parameters;
    airhop::service::Parameters::Load(&parameters);
    return airhop::service::AnswerSoundDeviceInUse(parameters.console_user, parameters.sound_server,
                                                   airhop::platform::ProgramFolder() / "KVP_AHSA");
  }
  return airhop::service::RunModule(arguments);
}
