// airhop_private_network PROGRAM ARGS...: runs a program (a script's tests, a demo) in a private
// network: a network namespace of its own with loopback up, or else a leased loopback block, named to
// it in $AIRHOP_TEST_NETWORK. A test program inside that calls PrivateNetwork::Get() shares it.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "tests/support/private_network.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  try {
    airhop::testing::PrivateNetwork::Get();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  ::execvp(argv[1], argv + 1);
  std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[1], std::strerror(errno));
  return 127;
}
