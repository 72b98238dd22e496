// The test driver's session: loads the engine library, binds the PCON_ functions, drives one session
// as the main program does and takes commands on standard input (see rvpc_driver.cpp).
#pragma once

#include <functional>
#include <sstream>
#include <string>

namespace airhop::driver {

// One output line, whole, from any thread.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A command the session does not know: true when it was handled (the rest of its line in `args`).
using ExtraCommand = std::function<bool(const std::string& command, std::stringstream& args)>;

// The whole run; the exit status.
int RunSession(int argc, char** argv, const ExtraCommand& extra);

}  // namespace airhop::driver
