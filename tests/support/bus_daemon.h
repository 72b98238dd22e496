// What the tests' private D-Bus daemons and the stand-ins on them share: a child that dies with
// the test, and a bus configuration that lets every local user own names and send to everyone.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace airhop::testing {

// Starts args (args[0] a path) with stdout on `outFd` (or /dev/null) and stderr into `errFile`; the
// kernel kills the child when the test process dies.
pid_t StartLoggedChild(const std::vector<std::string>& args, int outFd, const std::filesystem::path& errFile);
// Kills and reaps *pid (nothing for -1), then sets it to -1.
void KillChild(pid_t* pid);
// The configuration of a bus of `type` ("session" or "system") listening on `socket`.
std::string PrivateBusConfig(const char* type, const std::filesystem::path& socket);

}  // namespace airhop::testing
