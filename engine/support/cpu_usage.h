// The processor load for the statistics lines: the share of time all processors were busy between
// two collections, from the kernel's counters ("/proc/stat", first line), in place of the
// "\Processor(_Total)\% Processor Time" counter.
#pragma once

#include <cstdint>
#include <filesystem>

namespace airhop {

class CCpuUsage {
 public:
  // Opens the query and takes the first collection; false when the counters cannot be read.
  bool Open(const std::filesystem::path& stat = "/proc/stat");
  // Collects again and gives the load in per cent since the previous collection (0 when no time
  // passed); false when the query is closed or the counters cannot be read.
  bool GetLoad(double* percent);
  void Close() { open_ = false; }
  bool IsOpen() const { return open_; }

 private:
  bool Read(std::uint64_t* busy, std::uint64_t* total) const;

  std::filesystem::path stat_;
  bool open_ = false;
  std::uint64_t busy_ = 0, total_ = 0;
};

}  // namespace airhop
