// One diagnostic channel of the engine read from outside, as the log viewer reads it (library
// `airhop_outside_logviewer`): switched on before the engine starts, in the test's system root.
#pragma once

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "outside/logviewer/ring_view.h"

namespace airhop::e2e {

// Every line the channel has kept.
class ChannelLines {
 public:
  explicit ChannelLines(const char* name) {
    ok_ = !ring_.Open(name, /*create=*/true);
    if (ok_) ring_.Set(logviewer::RingView::kEnable, true);
  }
  bool ok() const { return ok_; }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    const std::uint32_t written = ring_.WriteIndex();
    const std::uint32_t first = written > logviewer::RingView::kLineCount ? written - logviewer::RingView::kLineCount : 0;
    for (std::uint32_t n = first; n != written; ++n) out.push_back(ring_.Line(n));
    return out;
  }
  int Count(const std::regex& pattern) const {
    int n = 0;
    for (const std::string& line : Lines()) n += std::regex_search(line, pattern) ? 1 : 0;
    return n;
  }

 private:
  logviewer::RingView ring_;
  bool ok_ = false;
};

}  // namespace airhop::e2e
