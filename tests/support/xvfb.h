// An Xvfb server that a test starts and stops itself, on a display number of its own choosing.
#pragma once

#include <string>
#include <vector>

namespace airhop::testing {

class Xvfb {
 public:
  // Starts Xvfb with these screens ("800x600x24", ...), no TCP listener. Check ok() afterwards.
  explicit Xvfb(const std::vector<std::string>& screens);
  ~Xvfb();  // stops the server
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"
  const std::string& error() const { return error_; }

  // Splits the first screen (`width` x `height`) into two RandR monitors side by side, "LEFT" and
  // "RIGHT", the right one primary. The left one takes the screen's output, so the output's own
  // monitor gives way to it. False when the server has no output to give.
  bool SplitFirstScreen(int width, int height) const;

 private:
  int pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace airhop::testing
