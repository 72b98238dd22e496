// One /proc stat file read for the main program's benchmarks: a process's (all its threads) or one
// thread's name, parent and processor time; and a thread's processor time to the nanosecond.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace airhop::bench {

struct ProcStat {
  std::string name;
  int parent = 0;
  unsigned long long ticks = 0;  // user plus system, in clock ticks
  double Ms() const { return static_cast<double>(ticks) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)); }
};

// False when the file is gone (the process or thread ended).
// The text of a file under /proc, empty when it cannot be read: a process or thread that ends while
// its file is read fails the read (ESRCH), which the standard library throws at.
inline std::string ReadProcFile(const std::filesystem::path& file) {
  try {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

inline bool ReadProcStat(const std::filesystem::path& file, ProcStat* out) {
  const std::string text = ReadProcFile(file);
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  out->name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: state is field 3, the parent field 4; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 4) out->parent = std::stoi(field);
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  out->ticks = utime + stime;
  return true;
}

// A thread's time on a processor so far, in nanoseconds (the first field of its schedstat); none when
// the file cannot be read (the thread ended).
inline std::optional<unsigned long long> ReadRunNs(const std::filesystem::path& schedstat) {
  const std::string text = ReadProcFile(schedstat);
  if (text.empty()) return std::nullopt;
  return std::stoull(text);
}

}  // namespace airhop::bench
