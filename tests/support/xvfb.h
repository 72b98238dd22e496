// An Xvfb server that a test starts and stops itself, on a display number that no other process
// on the machine uses meanwhile, whatever network namespace it runs in.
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
  // Sets the first screen's monitor `name` (one without an output) anew at this rectangle.
  bool SetMonitor(const std::string& name, int x, int y, int width, int height, bool primary) const;
  // Makes the first screen smaller: its output's CRTC is switched off (Xvfb's one mode would not fit)
  // and the screen takes the new size. The server then has no monitor of its own.
  bool ShrinkFirstScreen(int width, int height) const;

 private:
  static constexpr const char* kTool = "/usr/bin/Xvfb";
  // Runs the server on :number; false when it ended or did not report in time.
  bool Start(int number, int lock, const std::vector<std::string>& screens);
  void Stop();

  int pid_ = -1;
  int lock_ = -1;  // the display number's machine-wide lock
  std::string display_;
  std::string error_;
};

}  // namespace airhop::testing
