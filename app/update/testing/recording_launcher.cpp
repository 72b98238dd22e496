// Test helper: plays the key's launcher. Writes to "launcher.record" in its own folder the arguments
// it got and whether it could take the main program's own-instance mutex ("mutex taken" or
// "mutex held").
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/sync/named_mutex.h"

int main(int argc, char** argv) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return 2;
  airhop::platform::NamedMutex mutex;
  bool existed = true;
  const bool created = !mutex.Create("TARVO_Airhop_Mutex", &existed);
  FILE* out = std::fopen((self.parent_path() / "launcher.record").c_str(), "w");
  if (out == nullptr) return 3;
  for (int i = 1; i < argc; ++i) std::fprintf(out, "arg %s\n", argv[i]);
  std::fprintf(out, "%s\n", created && !existed ? "mutex taken" : "mutex held");
  std::fclose(out);
  return 0;
}
