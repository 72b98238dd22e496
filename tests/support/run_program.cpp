/*
 * Runs a program through posix_spawn with its standard output on a close-on-exec pipe and its
 * standard error on /dev/null, collects the output until end of file and reaps the program.
 * ExportedSymbols runs nm through it and keeps the names of defined global code and data symbols.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace airhop::testing {

int RunProgram(const std::vector<std::string>& argv, std::string* out) {
  int pipe[2] = {-1, -1};
  if (argv.empty() || ::pipe2(pipe, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> raw;
  // posix_spawn takes non-const pointers but does not change the strings.
  for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  // Reads are retried after a signal interrupts them.
  while (error == 0 && (n = ::read(pipe[0], buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe[0]);
  if (error != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // `out` is left untouched when the program could not be started.
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::set<std::string> ExportedSymbols(const std::string& path) {
  std::string listing;
  std::set<std::string> symbols;
  if (RunProgram({"/usr/bin/nm", "-D", "--defined-only", path}, &listing) != 0) return symbols;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    char type = 0;
    char name[400];
    // A line such as "0000000000001139 T f" skips the address and keeps "f". Uppercase T, D and B
    // are global symbols in code, initialised data and zero-filled data.
    if (std::sscanf(listing.substr(start, end - start).c_str(), "%*s %c %399s", &type, name) == 2 &&
        (type == 'T' || type == 'D' || type == 'B'))
      symbols.insert(name);
    start = end + 1;
  }
  return symbols;
}

}  // namespace airhop::testing
