// KVP_AHAD: the AutoPlay guard (see guard_app.h). Usage: KVP_AHAD X:
#include <cstdlib>
#include <string>

#include "platform/drives/drive_map.h"
#include "platform/process/program_folder.h"
#include "tools/autoplay_guard/guard_app.h"
#include "tools/autoplay_guard/key_window_sweep.h"

namespace {

// Tests shorten the wait for the running guard (never lengthen it).
std::uint32_t MutexWaitMs() {
  constexpr std::uint32_t kDefault = airhop::GuardTiming{}.mutex_wait_ms;
  const char* text = std::getenv("AIRHOP_AHAD_WAIT_MS");
  if (text == nullptr || *text == '\0') return kDefault;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  // Only a whole decimal number below the default counts: "500" gives 500, while "5s", or a value
  // at or above the default, keeps the default.
  return (*end == '\0' && value < kDefault) ? static_cast<std::uint32_t>(value) : kDefault;
}

}  // namespace

// Joins the arguments with single spaces into the one command line InitInstance takes, so
// "KVP_AHAD E:" gives "E:".
int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  airhop::GuardTiming timing;
  timing.mutex_wait_ms = MutexWaitMs();
  airhop::CKVP_AHADApp app(airhop::platform::ProgramFolder(), airhop::DesktopKeyWindowSweep(),
                           [](int drive) {
                             const char partner = airhop::platform::DriveMap::Current().PartnerOf(
                                 static_cast<char>('A' + drive), airhop::platform::DriveType::kCdrom);
                             return partner == 0 ? -1 : partner - 'A';
                           },
                           timing);
  app.InitInstance(commandLine);
  // The exit code is 0 whatever the guard did.
  return 0;
}
