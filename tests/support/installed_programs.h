// The built programs laid out in the system root's installation folder as the installer leaves
// them: the folder and every file root's and writable by nobody else, so that root code (the
// service's key-arrival launcher) agrees to start them. Copies, never links: a test that spoils a
// file's owner or mode spoils its own copy only.
#pragma once

#include <string>
#include <vector>

namespace airhop::testing {

// The main program and everything it loads or starts from its own folder, and the AutoPlay guard.
std::vector<std::string> MainProgramFiles();

// Copies `names` from BinDir() into SysRoot::InstallDir() of the current system root; empty on
// success, else what failed. Needs root (the files must be root's).
std::string InstallBuiltPrograms(const std::vector<std::string>& names = MainProgramFiles());

}  // namespace airhop::testing
