// Linked into the test programs that airhop_test(... PRIVATE_NETWORK) builds: the process enters its
// private network before main runs, while it has no other thread, so that every thread and child
// process of the test is in it.
#include "tests/support/private_network.h"

namespace {
[[maybe_unused]] const bool entered = (airhop::testing::PrivateNetwork::Get(), true);
}  // namespace
