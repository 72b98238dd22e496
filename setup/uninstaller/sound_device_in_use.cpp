/*
 * Asks the named server through the driver's in-use control, then the installed service program,
 * whose exit code carries its answer; either yes gives 1, and failing to ask counts as no.
 */
#include "setup/uninstaller/sound_device_in_use.h"

#include <signal.h>
#include <sys/stat.h>

#include "outside/drivers/virtual_audio_driver.h"
#include "platform/process/spawn.h"
#include "service/client/sound_device_question.h"

namespace airhop::setup {
namespace {

bool AskedServerInUse(const std::string& server) {
  outside::VirtualAudioDriver driver(server);
  std::uint32_t error = 0;
  const auto device = driver.Open(&error);
  std::uint32_t in_use = 0, returned = 0;
  // A failed open or a failed control call reads as not in use, the same as a zero answer.
  return device && device->Control(outside::kIoctlAudioInUse, nullptr, 0, &in_use, sizeof in_use, &returned) &&
         in_use != 0;
}

bool UsersServerInUse(const std::filesystem::path& service_program, unsigned wait_ms) {
  struct stat st {};
  if (::stat(service_program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto process = platform::SpawnedProcess::Spawn(
      {.program = service_program, .arguments = {service::kSoundDeviceInUseSwitch}, .working_directory = "/"});
  if (!process) return false;
  const platform::ExitStatus status = process->Wait(wait_ms);
  // A program that overruns the wait is killed and reaped so no child is left behind, and its
  // silence counts as not in use.
  if (status.kind == platform::ExitStatus::Kind::kTimedOut) {
    process->Kill(SIGKILL);
    process->Wait();
    return false;
  }
  return status.kind == platform::ExitStatus::Kind::kExited && status.code == service::kDeviceInUse;
}

}  // namespace

std::uint32_t SoundDeviceInUse(const std::filesystem::path& service_program, const std::string& pulse_server,
                               unsigned wait_ms) {
  if (!pulse_server.empty() && AskedServerInUse(pulse_server)) return 1;
  return UsersServerInUse(service_program, wait_ms) ? 1 : 0;
}

}  // namespace airhop::setup
