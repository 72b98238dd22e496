// The two servers of the benchmark, each a process of its own so that its processor time can be
// read from /proc: the engine library driven by the test driver (with the compressor program it
// starts), and Debian's scraping VNC server.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/e2e_support.h"

namespace airhop::bench {

// User plus system time in seconds of `pid` and, with `children`, of its children's living
// processes (not those that ended).
double CpuSeconds(pid_t pid, bool children = false);
// The living processes whose parent is `pid`.
std::vector<pid_t> ChildrenOf(pid_t pid);

class EngineServer {
 public:
  // Starts the driver with the engine for one projector at `projector` (the benchmark's receiver
  // listens there), sending from `pc`, with the capabilities in `block`; `env` is added to the
  // driver's environment.
  bool Start(const std::filesystem::path& dir, const std::string& display, const std::string& projector,
             const std::string& pc, const std::filesystem::path& block,
             const std::map<std::string, std::string>& env = {});
  // PCON_SetParam through the driver.
  bool SetParam(int id, int value);
  double Cpu() const;
  pid_t pid() const { return driver_.pid(); }
  void Stop();
  ~EngineServer() { Stop(); }

 private:
  e2e::Process driver_;
  bool running_ = false;
};

class VncServer {
 public:
  static bool Available();
  bool Start(const std::filesystem::path& dir, const std::string& display, const std::string& address,
             std::uint16_t port);
  double Cpu() const;
  void Stop();
  ~VncServer() { Stop(); }

 private:
  e2e::Process server_;
  bool running_ = false;
};

}  // namespace airhop::bench
