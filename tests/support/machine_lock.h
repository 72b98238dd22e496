// Lock files in machine-wide folders below /tmp, for what every process on the machine shares
// (loopback blocks, X display numbers): a name is taken while some process holds its file open.
#pragma once

#include <string>

namespace airhop::testing {

// Takes `folder`/`name` without waiting: its open descriptor, or -1 when another process holds it
// (or the folder cannot be made). The lock lasts while any process holds the descriptor: close it
// to give the name back. `closeOnExec` false lets the programs the test starts hold it too.
int TryMachineLock(const char* folder, const std::string& name, bool closeOnExec);

}  // namespace airhop::testing
