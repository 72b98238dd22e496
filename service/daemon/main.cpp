// KVP_AHSA: the privileged service (ahsa_module.h).
#include <string>
#include <vector>

#include "service/daemon/ahsa_module.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return airhop::service::RunModule(arguments);
}
