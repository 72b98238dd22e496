// What a main program streams to in the end-to-end tests: a network namespace for the PC and one for
// the projector peer (two projectors by default, 192.0.2.2 and .3, "PJ1" and "PJ2"; up to four, the
// next at .4 and .5), an Xvfb reachable from the PC's namespace with a painter on it, and the text of
// a key's fast-start file naming the projectors. It owns no system root: the test's own root (a
// TempSysRoot, an installed machine) holds the key and the programs. Needs root (namespaces).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/e2e_support.h"
#include "tests/session/peer_process.h"
#include "tests/support/netns_lan.h"
#include "tests/support/xvfb.h"

namespace airhop::testing {

// How a LAN differs from the plain one: the X screen ("WxHxD") and whether it is cut into two RandR
// monitors side by side (LEFT and RIGHT, RIGHT the primary one); settings added to PJ1's
// (",dynamic_resolution=1"); arguments added to the peer's command line ("--snapshot-every", "1").
struct ProjectorLanOptions {
  std::string screen = "1024x768x24";
  bool splitScreen = false;
  std::string pj1Settings;
  std::vector<std::string> peerArgs = {};
  int projectors = 2;
};

class ProjectorLan {
 public:
  ProjectorLan();
  ~ProjectorLan();
  ProjectorLan(const ProjectorLan&) = delete;
  ProjectorLan& operator=(const ProjectorLan&) = delete;

  using Options = ProjectorLanOptions;

  // Builds it; empty on success, else what failed.
  std::string Build(const Options& options = {});

  // A key's "_FSTSTAT.dat" naming the first `projectors` projectors by address, PJ1 first (manual
  // start, no wireless network).
  static std::string FastStartText(int projectors = 2);
  // The name and address of the `index`-th projector, from 1: "PJ1" at "192.0.2.2".
  static std::string Name(int index);
  static std::string Address(int index);

  // The peer's events of one kind for one projector.
  std::vector<std::string> Events(const std::string& event, const std::string& projector) const;
  std::size_t Count(const std::string& event, const std::string& projector) const;
  // True once `projector` has had `count` events of the kind; false when `limit` came first.
  bool WaitEvents(const std::string& event, const std::string& projector, std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  bool WaitFrames(const std::string& projector, std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // True once `projector` has had frames and none for `quiet`; false when `limit` came first.
  bool WaitStill(const std::string& projector, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const;
  // Writes the picture `projector` should show, as a PPM file (the X screen's area, or another
  // desktop's screen); false when it could not.
  using Grab = std::function<bool(const std::filesystem::path& ppm)>;
  // `projector`'s picture against this area of the X screen, now; or against what `grab` writes.
  e2e::Comparison CompareWith(const std::string& projector, int x, int y, int width, int height);
  e2e::Comparison CompareWith(const std::string& projector, const Grab& grab);
  // Waits until `projector` shows the area (or what `grab` writes) exactly, comparing whenever its
  // stream has been quiet a while; the last comparison when `limit` came first.
  e2e::Comparison WaitMatches(const std::string& projector, int x, int y, int width, int height,
                              std::chrono::milliseconds limit = std::chrono::seconds(60));
  e2e::Comparison WaitMatches(const std::string& projector, const Grab& grab,
                              std::chrono::milliseconds limit = std::chrono::seconds(60));

  NetnsLan& lan() { return lan_; }
  const NetnsLan& lan() const { return lan_; }
  const std::string& display() const { return display_; }
  // The X server of display().
  Xvfb& server() { return *server_; }
  e2e::Painter& painter() { return *painter_; }
  PeerProcess& peer() { return *peer_; }

 private:
  NetnsLan lan_;
  std::vector<std::unique_ptr<Xvfb>> servers_;
  std::string display_;
  Xvfb* server_ = nullptr;
  std::unique_ptr<e2e::Painter> painter_;
  std::unique_ptr<PeerProcess> peer_;
};

}  // namespace airhop::testing
