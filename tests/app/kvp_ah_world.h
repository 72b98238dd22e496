// The world KVP_AH runs in for its end-to-end tests and benchmark: a network namespace for the PC
// and one for the projector peer (two projectors, 192.0.2.2 and .3), an Xvfb of its own with a
// painter, a key folder whose fast-start file names both projectors and the drive-map line that
// makes it drive E:, and the firewall state the installer leaves. Needs root (namespaces).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/e2e_support.h"
#include "tests/session/peer_process.h"
#include "tests/support/netns_lan.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/xvfb.h"

namespace airhop::testing {

class KvpAhWorld {
 public:
  KvpAhWorld();
  ~KvpAhWorld();

  // Builds it; empty on success, else what failed.
  std::string Build();
  // The drive map the platform reads, with or without the key's line.
  void WriteDrives(bool withKey);
  // Runs KVP_AH from this folder (a copy of the built one, say with a file changed) from now on; the
  // firewall lets that program through instead. False when the firewall state could not be stored.
  bool UseProgramFolder(const std::filesystem::path& folder);
  // Starts KVP_AH in the PC's namespace with the world's system root and X server.
  bool Run(e2e::Process& process, const std::vector<std::string>& args, const std::filesystem::path& stderrFile = {}) const;

  // The peer's events of one kind for one projector.
  std::size_t Count(const std::string& event, const std::string& projector) const;
  bool WaitFrames(const std::string& projector, std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  const std::filesystem::path& root() const { return root_.path(); }
  const std::filesystem::path& key() const { return key_; }
  NetnsLan& lan() { return lan_; }
  // The program's value of a sanitizer's options ("LSAN_OPTIONS", "TSAN_OPTIONS"): this process's own
  // with the world's suppressions of what Qt's libraries do ("lsan.supp", "tsan.supp") added.
  std::string SanitizerOptions(const char* variable, const char* suppressions) const;
  const std::string& display() const { return display_; }
  e2e::Painter& painter() { return *painter_; }
  PeerProcess& peer() { return *peer_; }

 private:
  TempSysRoot root_;
  NetnsLan lan_;
  std::vector<std::unique_ptr<Xvfb>> servers_;
  std::string display_;
  std::unique_ptr<e2e::Painter> painter_;
  std::unique_ptr<PeerProcess> peer_;
  std::filesystem::path key_;
  std::filesystem::path program_;
  std::filesystem::path runtime_;
};

}  // namespace airhop::testing
