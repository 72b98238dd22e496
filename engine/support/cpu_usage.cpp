#include "engine/support/cpu_usage.h"

#include <fstream>
#include <sstream>
#include <string>

namespace airhop {

bool CCpuUsage::Read(std::uint64_t* busy, std::uint64_t* total) const {
  std::ifstream in(stat_);
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  std::istringstream fields(line);
  std::string name;
  fields >> name;
  if (name != "cpu") return false;
  // user nice system idle iowait irq softirq steal (guest time is already inside user and nice)
  std::uint64_t value[8] = {};
  int count = 0;
  while (count < 8 && fields >> value[count]) ++count;
  if (count < 4) return false;
  std::uint64_t sum = 0;
  for (int i = 0; i < count; ++i) sum += value[i];
  const std::uint64_t idle = value[3] + (count > 4 ? value[4] : 0);
  *total = sum;
  *busy = sum - idle;
  return true;
}

bool CCpuUsage::Open(const std::filesystem::path& stat) {
  stat_ = stat;
  open_ = Read(&busy_, &total_);
  return open_;
}

bool CCpuUsage::GetLoad(double* percent) {
  std::uint64_t busy = 0, total = 0;
  if (!open_ || !Read(&busy, &total)) return false;
  // Counters that went backwards (a different file, a wrapped value) give no load, never garbage.
  const std::uint64_t dTotal = total > total_ ? total - total_ : 0;
  const std::uint64_t dBusy = busy > busy_ ? busy - busy_ : 0;
  *percent = dTotal ? 100.0 * static_cast<double>(dBusy) / static_cast<double>(dTotal) : 0.0;
  if (*percent > 100.0) *percent = 100.0;
  busy_ = busy;
  total_ = total;
  return true;
}

}  // namespace airhop
