// An Xvfb server started and stopped by a test: its own display number, chosen by the server, and
// the screens the test asks for.
#pragma once

#include <string>
#include <vector>

namespace airhop::testing {

class XvfbServer {
 public:
  // screens: "WxHxD" per screen. Started() is false when Xvfb is missing or does not come up.
  explicit XvfbServer(const std::vector<std::string>& screens);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool Started() const { return !display_.empty(); }
  // ":N"
  const std::string& Display() const { return display_; }

 private:
  int pid_ = -1;
  std::string display_;
};

}  // namespace airhop::testing
