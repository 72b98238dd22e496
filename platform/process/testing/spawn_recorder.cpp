// Test helper. Usage: spawn_recorder OUTPUT MODE [ARGS...]
// Writes to OUTPUT one line per argument (every argument, OUTPUT and MODE included, as received), then
// "fd N" for every open descriptor, then "cwd PATH". MODE: "exit:N" exits with N, "hang" waits for
// a signal.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  std::vector<int> fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      if (fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
  }
  FILE* out = std::fopen(argv[1], "w");
  if (!out) return 101;
  for (int i = 0; i < argc; ++i) std::fprintf(out, "arg %s\n", argv[i]);
  for (int fd : fds) std::fprintf(out, "fd %d\n", fd);
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) std::fprintf(out, "cwd %s\n", cwd);
  std::fclose(out);
  if (std::strncmp(argv[2], "exit:", 5) == 0) return std::atoi(argv[2] + 5);
  if (std::strcmp(argv[2], "hang") == 0) {
    for (;;) ::pause();
  }
  return 0;
}
