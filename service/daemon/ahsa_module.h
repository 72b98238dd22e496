// CAHSAModule: KVP_AHSA's process: its command line, and the service it runs.
//
//   KVP_AHSA /Service        registers the service (supervisor key, class registration) and starts it
//   KVP_AHSA /RegServer      the class registration alone
//   KVP_AHSA /UnregServer    removes both
//   KVP_AHSA                 runs the service: the display watcher, the key-arrival launcher and the
//                            IAHSA server, until SIGTERM or SIGINT; it reports ready to the
//                            supervisor once its socket listens
// A switch follows "-" or "/" and is compared, without case, with the whole rest of the command
// line, so "/UnregServer now" is no switch and runs the service.
#pragma once

#include <string>
#include <vector>

namespace airhop::service {

enum class ModuleCommand { kRun, kRegServer, kUnregServer, kService };

ModuleCommand ParseCommandLine(const std::vector<std::string>& arguments);

// The process's exit code.
int RunModule(const std::vector<std::string>& arguments);

}  // namespace airhop::service
