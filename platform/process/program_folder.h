// Where the running program and a loaded library live. The suite's programs find each other and their
// libraries by absolute path in these folders, never through the current directory or a search path.
#pragma once

#include <filesystem>

namespace airhop::platform {

// The folder of the running program (/proc/self/exe), empty when it cannot be read.
std::filesystem::path ProgramFolder();

// The folder of the library (or program) that holds `address`, empty when none does.
std::filesystem::path ModuleFolder(const void* address);

}  // namespace airhop::platform
