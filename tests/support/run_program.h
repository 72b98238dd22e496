// Runs a program of the machine for a test (no shell): its exit code and standard output. And, on
// top of it, the symbols a shared library exports, so that a test can check that a library exports
// exactly its interface.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace airhop::testing {

// Runs `argv` (argv[0] an absolute path) and returns its exit code (-1 when it did not run or was
// killed); its standard output goes to `out` when given, its standard error nowhere.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr);

// Functions and data the library at `path` exports (nm -D --defined-only); empty when nm cannot
// read it.
std::set<std::string> ExportedSymbols(const std::string& path);

}  // namespace airhop::testing
