// What a test process holds right now, for tests that show a hostile peer cannot make the process
// grow: live heap bytes, resident and virtual memory, threads and open files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace airhop::testing {

struct ProcessFigures {
  // Bytes the allocator has handed out and not got back. Under a sanitizer this is the sanitizer
  // allocator's own count, which leaves out its quarantine of freed blocks; so it is the figure to
  // bound in every build.
  std::size_t heapBytes = 0;
  std::size_t residentBytes = 0;
  std::size_t virtualBytes = 0;
  int threads = 0;
  int openFiles = 0;

  std::string ToString() const;
};

ProcessFigures MeasureProcess();
// What each open descriptor is ("3 socket:[123]"), for the message of a failed bound.
std::string DescribeOpenFiles();

// True in builds whose allocator keeps freed memory (AddressSanitizer's quarantine), where the
// resident size says little about what the code holds.
bool SanitizerAllocator();

}  // namespace airhop::testing
