/*
 * Sets up the side a main program streams to. Build checks the projector count, builds the "pc"
 * and "pj" namespaces, gives "pj" one address per projector, looks for an Xvfb that the "pc"
 * namespace can open, can split its screen, starts a painter, and last starts the peer with one
 * --projector argument per projector. Events, Count and the Wait functions poll the peer's event
 * lines. CompareWith asks the peer for a snapshot and compares it with a grab, and WaitMatches
 * repeats that each time the stream goes quiet. Every query needs a successful Build first,
 * because peer_ and painter_ stay null until then.
 */
#include "tests/app/projector_lan.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/support/temp_sysroot.h"
#include "tests/support/wait_still.h"

// Last: its macros would shadow names above.
#include <X11/Xlib.h>

namespace airhop::testing {

namespace {

std::string ManualEntry(const std::string& name, const std::string& address) {
  return "[ManualStart]\r\nSSID=\r\nIP=" + address + "\r\nPJNAME=" + name + "\r\nMAC=\r\n";
}

}  // namespace

ProjectorLan::ProjectorLan() = default;

ProjectorLan::~ProjectorLan() = default;

std::string ProjectorLan::Name(int index) { return "PJ" + std::to_string(index); }

std::string ProjectorLan::Address(int index) { return "192.0.2." + std::to_string(index + 1); }

std::string ProjectorLan::FastStartText(int projectors) {
  std::string text;
  // A count below one gives empty text.
  for (int i = 1; i <= projectors; ++i) text += ManualEntry(Name(i), Address(i));
  return text;
}

std::string ProjectorLan::Build(const Options& options) {
  if (options.projectors < 1 || options.projectors > 4) return "a LAN has one to four projectors";
  // The "pj" namespace is built with PJ1's address; the loop below adds PJ2 onwards to it.
  if (std::string failed = lan_.Build({{"pc", "192.0.2.1/24"}, {"pj", Address(1) + "/24"}}); !failed.empty()) return failed;
  for (int i = 2; i <= options.projectors; ++i) {
    if (!lan_.AddAddress("pj", Address(i) + "/24")) return "no address for " + Name(i);
  }
  // The program reaches the X server from its namespace through the socket file; a server that
  // took display 0 (another test's, in a namespace of its own) is not used.
  for (int attempt = 0; attempt < 8 && display_.empty(); ++attempt) {
    // Each attempt starts a new server with the requested screen.
    auto server = std::make_unique<Xvfb>(std::vector<std::string>{options.screen});
    if (!server->ok()) return "no Xvfb: " + server->error();
    bool reachable = false;
    // RunIn returning false means the namespace could not be entered, which ends Build;
    // `reachable` is set only from inside that namespace.
    if (!lan_.RunIn("pc", [&] {
          if (Display* d = XOpenDisplay(server->display().c_str())) {
            reachable = true;
            XCloseDisplay(d);
          }
        })) {
      return "the PC's namespace cannot be entered";
    }
    if (reachable && server->display() != ":0") {
      display_ = server->display();
      server_ = server.get();
    }
    // servers_ owns every server started here for as long as the LAN, the chosen one among them,
    // so server_ stays valid.
    servers_.push_back(std::move(server));
  }
  if (display_.empty()) return "no X server reachable from the namespaces";
  if (options.splitScreen) {
    int width = 0, height = 0;
    // "1024x768x24" gives 1024 and 768; the depth after them is not read.
    if (std::sscanf(options.screen.c_str(), "%dx%d", &width, &height) != 2 || !server_->SplitFirstScreen(width, height))
      return "the screen could not be cut into monitors";
  }
  painter_ = std::make_unique<e2e::Painter>(display_, 0);
  if (!painter_->ok()) return "no painter";
  painter_->Draw(5);

  std::vector<std::string> peerArgs;
  for (int i = 1; i <= options.projectors; ++i) {
    peerArgs.push_back("--projector");
    peerArgs.push_back(Address(i) + "/24,name=" + Name(i) + ",platform=9,audio=none,pause_resume=0,status=1" +
                       (i == 1 ? options.pj1Settings : std::string()));
  }
  peerArgs.insert(peerArgs.end(), {"--vok", (BinDir() / "Vok.so").string()});
  // Extra peer arguments come after everything else on the command line.
  peerArgs.insert(peerArgs.end(), options.peerArgs.begin(), options.peerArgs.end());
  peer_ = std::make_unique<PeerProcess>(std::move(peerArgs), lan_.Name("pj"));
  if (!peer_->WaitReady()) return "the projector peer did not start: " + peer_->Errors();
  return "";
}

std::vector<std::string> ProjectorLan::Events(const std::string& event, const std::string& projector) const {
  std::vector<std::string> out;
  for (std::string& line : peer_->Events()) {
    // The match is on the exact text "\"event\": \"<kind>\"", spacing included, and the projector
    // must match too; each call takes a fresh list from the peer.
    if (line.find("\"event\": \"" + event + "\"") != std::string::npos && JsonString(line, "projector") == projector)
      out.push_back(std::move(line));
  }
  return out;
}

std::size_t ProjectorLan::Count(const std::string& event, const std::string& projector) const {
  return Events(event, projector).size();
}

bool ProjectorLan::WaitEvents(const std::string& event, const std::string& projector, std::size_t count,
                              std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  // With a zero limit the loop never runs, so the result is false even when the count is already
  // reached.
  while (std::chrono::steady_clock::now() < end) {
    if (Count(event, projector) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool ProjectorLan::WaitFrames(const std::string& projector, std::size_t count, std::chrono::milliseconds limit) const {
  return WaitEvents("frame", projector, count, limit);
}

bool ProjectorLan::WaitStill(const std::string& projector, std::chrono::milliseconds quiet,
                             std::chrono::milliseconds limit) const {
  return testing::WaitStill([&] { return Count("frame", projector); }, quiet, limit);
}

e2e::Comparison ProjectorLan::CompareWith(const std::string& projector, int x, int y, int width, int height) {
  return CompareWith(projector, [&](const std::filesystem::path& ppm) { return painter_->GrabArea(ppm, x, y, width, height); });
}

e2e::Comparison ProjectorLan::CompareWith(const std::string& projector, const Grab& grab) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  // The process id and projector in the names keep concurrent runs and projectors from overwriting
  // each other's files.
  const std::string stem = "airhop-lan-" + std::to_string(::getpid()) + "-" + projector;
  const std::filesystem::path png = dir / (stem + ".png"), ppm = dir / (stem + ".ppm");
  e2e::Comparison cmp;
  // The grab runs only after the peer's reply starts with "ok"; if either step fails, cmp keeps
  // its default value.
  if (peer_->Control("snapshot " + projector + " " + png.string()).rfind("ok", 0) == 0 && grab(ppm)) {
    cmp = e2e::Compare(ppm, png);
  }
  std::error_code ec;
  // The error code variant lets a file that was never written be skipped without throwing.
  std::filesystem::remove(png, ec);
  std::filesystem::remove(ppm, ec);
  return cmp;
}

e2e::Comparison ProjectorLan::WaitMatches(const std::string& projector, int x, int y, int width, int height,
                                          std::chrono::milliseconds limit) {
  return WaitMatches(
      projector, [&](const std::filesystem::path& ppm) { return painter_->GrabArea(ppm, x, y, width, height); }, limit);
}

e2e::Comparison ProjectorLan::WaitMatches(const std::string& projector, const Grab& grab, std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  const auto end = std::chrono::steady_clock::now() + limit;
  e2e::Comparison cmp;
  while (std::chrono::steady_clock::now() < end) {
    // If the stream never goes quiet, the loop stops and returns the last comparison made, or the
    // default one.
    if (!WaitStill(projector, 300ms, limit)) break;
    cmp = CompareWith(projector, grab);
    if (cmp.ok && cmp.equal) break;
    // After a mismatch, waits up to a second for one more frame before comparing again.
    WaitFrames(projector, Count("frame", projector) + 1, 1s);
  }
  return cmp;
}

}  // namespace airhop::testing
