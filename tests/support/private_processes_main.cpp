// Linked into the test programs that airhop_test(... PRIVATE_PROCESSES) builds: the process enters its
// own process namespace before main runs, while it has no other thread.
#include "tests/support/private_processes.h"

namespace {
[[maybe_unused]] const bool entered = (airhop::testing::PrivateProcesses::Enter(), true);
}  // namespace
