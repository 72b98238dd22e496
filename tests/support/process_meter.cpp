/*
 * Measures the running process from its allocator and /proc/self. MeasureProcess takes the live
 * heap from the sanitizer runtime when one is linked, else from glibc's mallinfo2, and reads
 * resident size, virtual size, thread count and descriptor count from /proc/self.
 * DescribeOpenFiles names what each descriptor points to, for failure messages, and ToString
 * prints one set of figures in MiB.
 */
#include "tests/support/process_meter.h"

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define AIRHOP_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define AIRHOP_SANITIZER_ALLOCATOR 1
#endif

#ifdef AIRHOP_SANITIZER_ALLOCATOR
// Declared here rather than through <sanitizer/allocator_interface.h>: every sanitizer runtime (GCC's
// and clang's) exports it, but only clang installs the header.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace airhop::testing {

namespace {

// Counts the entries of a /proc folder, leaving out "." and ".."; -1 when the folder cannot be
// opened.
int CountEntries(const char* folder) {
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - (std::strcmp(folder, "/proc/self/fd") == 0 ? 1 : 0);  // the folder's own descriptor
}

// Reads the number after `key` in /proc/self/status text, where the kernel gives these sizes in
// kB; 0 when the key is absent. For "VmRSS:\t    2048 kB", strtoull skips the blanks and yields
// 2048.
std::size_t StatusKiB(const std::string& status, const char* key) {
  const auto at = status.find(key);
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::strtoull(status.c_str() + at + std::strlen(key), nullptr, 10));
}

}  // namespace

bool SanitizerAllocator() {
#ifdef AIRHOP_SANITIZER_ALLOCATOR
  return true;
#else
  return false;
#endif
}

ProcessFigures MeasureProcess() {
  ProcessFigures f;
#ifdef AIRHOP_SANITIZER_ALLOCATOR
  f.heapBytes = __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  // Bytes in use in the arenas plus those in blocks mapped on their own, which the arena count
  // leaves out.
  f.heapBytes = info.uordblks + info.hblkhd;
#endif
  std::ifstream in("/proc/self/status");
  const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  f.residentBytes = StatusKiB(status, "VmRSS:") * 1024;
  f.virtualBytes = StatusKiB(status, "VmSize:") * 1024;
  f.threads = CountEntries("/proc/self/task");
  f.openFiles = CountEntries("/proc/self/fd");
  return f;
}

std::string DescribeOpenFiles() {
  std::string text;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return text;
  while (dirent* e = ::readdir(dir)) {
    // Leaves out the descriptor that opendir itself holds, as CountEntries does.
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(dir)) continue;
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    // The buffer starts zeroed and readlink may fill one byte less than its size, so the target
    // stays NUL-terminated; a longer target is cut short.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
    text += std::string(e->d_name) + " " + (n > 0 ? target : "?") + "\n";
  }
  ::closedir(dir);
  return text;
}

std::string ProcessFigures::ToString() const {
  char text[160];
  std::snprintf(text, sizeof(text), "heap %.1f MiB, resident %.1f MiB, virtual %.1f MiB, %d threads, %d files",
                heapBytes / 1048576.0, residentBytes / 1048576.0, virtualBytes / 1048576.0, threads, openFiles);
  return text;
}

}  // namespace airhop::testing
