// The pkexec stand-in program (see pkexec_stand_in.h). Installed set-user-ID root by the test, only
// inside the test's own mount namespace.
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kNotAuthorized = 127;  // pkexec's own code when the program did not run

int Refuse(const char* why) {
  std::fprintf(stderr, "pkexec stand-in: %s\n", why);
  return kNotAuthorized;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] != '/') return Refuse("an absolute program path is needed");
  const char* root = std::getenv("AIRHOP_SYSROOT");
  if (root == nullptr || root[0] != '/' || std::strcmp(root, "/") == 0) return Refuse("no test system root");

  std::string record;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) record += '\0';
    record += argv[i];
  }
  record += '\n';
  const std::string calls = std::string(root) + "/pkexec.calls";
  const int fd = ::open(calls.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
    return Refuse("the call could not be recorded");
  }
  ::close(fd);

  // pkexec's environment: a clean one, the asking user in PKEXEC_UID, and the caller's language
  // settings, which pkexec keeps; the test's own variables on top.
  std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PKEXEC_UID=" + std::to_string(::getuid()),
                                  "USER=root", "LOGNAME=root", "SHELL=/bin/sh", "HOME=/root"};
  for (char** e = environ; *e != nullptr; ++e) {
    const bool language = std::strncmp(*e, "LANG=", 5) == 0 || std::strncmp(*e, "LANGUAGE=", 9) == 0 ||
                          std::strncmp(*e, "LINGUAS=", 8) == 0 || std::strncmp(*e, "LC_", 3) == 0;
    if (language || std::strncmp(*e, "AIRHOP_", 7) == 0) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (::setgroups(0, nullptr) != 0 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) {
    return Refuse("not installed set-user-ID root");
  }
  // pkexec runs the program in the target user's home folder.
  if (::chdir("/root") != 0 && ::chdir("/") != 0) return Refuse("no working folder");
  ::execve(argv[1], argv + 1, envp.data());
  return Refuse("the program could not be run");
}
