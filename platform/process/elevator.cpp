/*
 * Builds the spawn request for a program that must run as root: the program directly when the
 * caller is already root, otherwise behind pkexec. Start then spawns it.
 */
#include "platform/process/elevator.h"

#include <unistd.h>

namespace airhop::platform {

SpawnRequest PkexecElevator::RequestFor(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                        uid_t caller) {
  SpawnRequest request;
  if (caller == 0) {
    request.program = program;
    request.arguments = arguments;
    return request;
  }
  request.program = kPkexec;
  request.arguments.push_back(program.string());
  request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
  return request;
}

std::optional<SpawnedProcess> PkexecElevator::Start(const std::filesystem::path& program,
                                                    const std::vector<std::string>& arguments, int* error) {
  // A relative path is refused with EINVAL and nothing is spawned. The effective user id, not the
  // real one, picks the direct or the pkexec form.
  if (!program.is_absolute()) {
    if (error) *error = EINVAL;
    return std::nullopt;
  }
  return SpawnedProcess::Spawn(RequestFor(program, arguments, ::geteuid()), error);
}

}  // namespace airhop::platform
