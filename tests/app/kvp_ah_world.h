// The world KVP_AH runs in for its end-to-end tests and benchmark: the projectors' LAN with the peer
// and an Xvfb of its own with a painter (projector_lan.h), a test root with a key folder whose
// fast-start file names every projector of the LAN and the drive-map line that makes it drive E:, and
// the firewall state the installer leaves. Needs root (namespaces).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/projector_lan.h"
#include "tests/engine/e2e_support.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::testing {

class KvpAhWorld {
 public:
  KvpAhWorld();
  ~KvpAhWorld();

  // Builds it; empty on success, else what failed.
  std::string Build(const ProjectorLan::Options& options = {});
  // The drive map the platform reads, with or without the key's line.
  void WriteDrives(bool withKey);
  // Runs KVP_AH from this folder (a copy of the built one, say with a file changed) from now on; the
  // firewall lets that program through instead. False when the firewall state could not be stored.
  bool UseProgramFolder(const std::filesystem::path& folder);
  // A variable KVP_AH gets from now on, over the world's own (a desktop session's, say).
  void SetEnvironment(const std::string& name, const std::string& value) { environment_[name] = value; }
  // Starts KVP_AH in the PC's namespace with the world's system root and X server.
  bool Run(e2e::Process& process, const std::vector<std::string>& args, const std::filesystem::path& stderrFile = {}) const;
  // Starts another program (`program`, an absolute path) as Run starts KVP_AH: in the PC's namespace,
  // with the same environment, so that a stand-in for part of KVP_AH sees the same desktop and root.
  bool RunProgram(e2e::Process& process, const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& stderrFile = {}) const;

  // The peer's events of one kind for one projector.
  std::size_t Count(const std::string& event, const std::string& projector) const {
    return projectors_.Count(event, projector);
  }
  bool WaitFrames(const std::string& projector, std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    return projectors_.WaitFrames(projector, count, limit);
  }
  // Whether the peer saw the session's connection to `projector` close (waiting up to `limit`).
  bool SessionClosed(const std::string& projector = "PJ1", std::chrono::milliseconds limit = std::chrono::seconds(20));

  const std::filesystem::path& root() const { return root_.path(); }
  const std::filesystem::path& key() const { return key_; }
  NetnsLan& lan() { return projectors_.lan(); }
  ProjectorLan& projectors() { return projectors_; }
  // The program's value of a sanitizer's options ("LSAN_OPTIONS", "TSAN_OPTIONS"): this process's own
  // with the world's suppressions of what Qt's libraries do ("lsan.supp", "tsan.supp") added.
  std::string SanitizerOptions(const char* variable, const char* suppressions) const;
  const std::string& display() const { return projectors_.display(); }
  Xvfb& server() { return projectors_.server(); }
  e2e::Painter& painter() { return projectors_.painter(); }
  PeerProcess& peer() { return projectors_.peer(); }

 private:
  TempSysRoot root_;
  ProjectorLan projectors_;
  std::filesystem::path key_;
  std::filesystem::path program_;
  std::filesystem::path runtime_;
  std::map<std::string, std::string> environment_;
};

}  // namespace airhop::testing
